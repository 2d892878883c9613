// The client side of bench/bench.py for what wrk and h2load cannot do: start-up time, the
// apply latency beside its own floor, the large cluster, and one request that fails. Each
// command prints "key value..." lines for the script to read.
//
//   agent_client startup RAVELIN CONF_DIR ROUNDS
//       exec of RAVELIN -conf CONF_DIR until both "listening on" lines are out and both
//       ports accept a connection, in ms; then SIGTERM and wait.
//   agent_client apply HTTP_PORT PID SYSTEMCTL DIR ROUNDS
//       sequential POST /ipvs/cluster of the worked example to the agent PID, interleaved
//       with one atomic write of the same bytes plus one spawn-and-wait of SYSTEMCTL; µs per
//       operation.
//   agent_client large HTTP_PORT GRPC_PORT PID DIR ROUNDS
//       1000 services x 100 real servers: render and atomic write in this process, then the
//       create over HTTP (JSON) and over gRPC (binary) on the agent PID, with its peak RSS.
//
// The floors (write and spawn, render and write) run on the CPUs the agent may use, not on
// the load generator's: a sync completes with an interrupt on one CPU, and a thread waiting
// there wakes sooner than one on the other (0.75 against 1.05 ms for the worked example's
// write on the 2-CPU development machine), which would otherwise count against the agent.
//   agent_client fail HTTP_PORT DIR
//       one create whose file cannot be written: the agent's first error line.

#include <arpa/inet.h>
#include <fcntl.h>
#include <google/protobuf/util/json_util.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/security/credentials.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <source_location>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/large_cluster.h"
#include "internal/biz/ipvs.h"
#include "internal/data/ldirectord_config.h"
#include "ipvs/v1/ipvs.pb.h"
#include "pkg/context/context.h"
#include "pkg/fsys/file_system.h"
#include "pkg/fsys/read_file.h"
#include "pkg/fsys/write_file.h"
#include "pkg/log/log.h"

extern char** environ;

namespace ravelin::bench {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "agent_client: %s\n", what.c_str());
  std::exit(1);
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

int Int(const char* s) { return std::atoi(s); }

// A blocking keep-alive HTTP/1.1 connection to 127.0.0.1.
class HttpConn {
 public:
  explicit HttpConn(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) Die("connect");
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  ~HttpConn() { ::close(fd_); }

  // Sends one request and returns the answer's status; the body is read and dropped.
  int Post(std::string_view path, std::string_view body) {
    std::string req = "POST " + std::string(path) +
                      " HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n"
                      "Content-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n";
    req.append(body);
    for (std::string_view rest = req; !rest.empty();) {
      ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n <= 0) Die("write");
      rest.remove_prefix(static_cast<size_t>(n));
    }
    size_t end;
    while ((end = in_.find("\r\n\r\n")) == std::string::npos) Fill();
    const int status = std::atoi(in_.c_str() + 9);
    size_t length = 0;
    if (size_t at = Lowered(in_.substr(0, end)).find("content-length:"); at != std::string::npos) {
      length = std::strtoul(in_.c_str() + at + 15, nullptr, 10);
    }
    while (in_.size() < end + 4 + length) Fill();
    in_.erase(0, end + 4 + length);
    return status;
  }

 private:
  static std::string Lowered(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  void Fill() {
    char buf[65536];
    ssize_t n = ::read(fd_, buf, sizeof(buf));
    if (n <= 0) Die("read: connection closed");
    in_.append(buf, static_cast<size_t>(n));
  }

  int fd_;
  std::string in_;
};

std::string Json(const google::protobuf::Message& m) {
  google::protobuf::util::JsonPrintOptions opts;
  opts.preserve_proto_field_names = true;
  std::string out;
  if (!google::protobuf::util::MessageToJsonString(m, &out, opts).ok()) Die("json");
  return out;
}

ipvs::v1::CreateIpvsClusterRequest WorkedExample(const std::string& path) {
  ipvs::v1::CreateIpvsClusterRequest req;
  ipvs::v1::IpvsCluster* c = req.mutable_cluster();
  c->set_vip("192.0.2.10");
  c->set_priority("master");
  c->set_node_ip("198.51.100.21");
  c->set_peer_ip("198.51.100.22");
  c->set_ldirectord_config_dir(path);
  auto add = [](ipvs::v1::VirtualService* s, const char* ip, uint32_t weight,
                ipvs::v1::ForwardMode mode) {
    ipvs::v1::RealServer* r = s->add_real_servers();
    r->set_ip(ip);
    r->set_weight(weight);
    r->set_forward_mode(mode);
  };
  ipvs::v1::VirtualService* web = c->add_services();
  web->set_port(80);
  web->set_protocol(ipvs::v1::TCP);
  web->set_scheduler("wrr");
  add(web, "198.51.100.31", 1, ipvs::v1::DSR);
  add(web, "198.51.100.32", 5, ipvs::v1::DSR);
  ipvs::v1::VirtualService* dns = c->add_services();
  dns->set_port(53);
  dns->set_protocol(ipvs::v1::UDP);
  dns->set_scheduler("rr");
  add(dns, "198.51.100.33", 1, ipvs::v1::TUN);
  return req;
}

// The cluster of render_bench: 1000 services x 100 real servers with a peer VIP.
pid_t Spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, args[0], actions, nullptr, args.data(), environ) != 0) Die("spawn");
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) Die("waitpid");
  }
  return status;
}

void PrintPercentiles(const char* name, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) {
    return us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))];
  };
  std::printf("%s p50 %.1f p99 %.1f min %.1f max %.1f n %zu\n", name, at(0.5), at(0.99), us.front(),
              us.back(), us.size());
}

bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(fd);
  return ok;
}

// The port of a "... listening on: HOST:PORT" line.
int ListeningPort(const std::string& line) {
  size_t at = line.find("listening on: ");
  if (at == std::string::npos) return 0;
  return std::atoi(line.c_str() + line.rfind(':') + 1);
}

int Startup(const std::string& binary, const std::string& conf, int rounds) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) Die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    const Clock::time_point start = Clock::now();
    pid_t pid = Spawn({binary, "-conf", conf}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string text;
    std::vector<int> ports;
    while (ports.size() < 2) {
      char buf[4096];
      ssize_t n = ::read(pipe_fds[0], buf, sizeof(buf));
      if (n <= 0) Die("the agent ended before it listened:\n" + text);
      size_t from = text.size();
      text.append(buf, static_cast<size_t>(n));
      for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
        if (int p = ListeningPort(text.substr(from, nl - from)); p > 0) ports.push_back(p);
      }
    }
    for (int p : ports) {
      while (!Accepts(p)) ::usleep(100);
    }
    ms.push_back(Micros(Clock::now() - start) / 1000);
    ::kill(pid, SIGTERM);
    for (char buf[4096]; ::read(pipe_fds[0], buf, sizeof(buf)) > 0;) {
    }
    ::close(pipe_fds[0]);
    Wait(pid);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("startup_ms");
  for (double v : ms) std::printf(" %.2f", v);
  std::printf("\n");
  return 0;
}

// Moves this thread to the CPUs process `pid` may run on while it lives, then back.
class OnCpusOf {
 public:
  explicit OnCpusOf(int pid) {
    cpu_set_t agent;
    if (::sched_getaffinity(0, sizeof own_, &own_) != 0 ||
        ::sched_getaffinity(pid, sizeof agent, &agent) != 0 ||
        ::sched_setaffinity(0, sizeof agent, &agent) != 0) {
      Die("CPU affinity of " + std::to_string(pid));
    }
  }
  OnCpusOf(const OnCpusOf&) = delete;
  OnCpusOf& operator=(const OnCpusOf&) = delete;
  ~OnCpusOf() { ::sched_setaffinity(0, sizeof own_, &own_); }

 private:
  cpu_set_t own_;
};

int Apply(int port, int pid, const std::string& systemctl, const std::string& dir, int rounds) {
  const std::string agent_path = dir + "/agent/ldirectord.cf";
  const std::string base_path = dir + "/floor/ldirectord.cf";
  const std::string body = Json(WorkedExample(agent_path));
  HttpConn conn(port);
  if (int s = conn.Post("/ipvs/cluster", body); s != 200)
    Die("create: status " + std::to_string(s));
  Result<std::string> read = fsys::ReadFile(agent_path);
  if (!read || read->empty()) Die("the agent wrote nothing at " + agent_path);
  const std::string bytes = std::move(*read);
  ::mkdir((dir + "/floor").c_str(), 0755);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<double> agent, floor;
  auto create = [&] {
    Clock::time_point t0 = Clock::now();
    if (int s = conn.Post("/ipvs/cluster", body); s != 200) {
      Die("create: status " + std::to_string(s));
    }
    agent.push_back(Micros(Clock::now() - t0));
  };
  auto write_and_spawn = [&] {
    const OnCpusOf there(pid);
    Clock::time_point t0 = Clock::now();
    if (!fsys::WriteFileAtomic(fsys::OS(), base_path, bytes)) Die("write " + base_path);
    if (Wait(Spawn({systemctl, "reload", "ldirectord.service"}, &actions)) != 0) Die("systemctl");
    floor.push_back(Micros(Clock::now() - t0));
  };
  // In turn first, since a sync can be quicker right after another one.
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) {
      create();
      write_and_spawn();
    } else {
      write_and_spawn();
      create();
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  PrintPercentiles("apply_agent_us", agent);
  PrintPercentiles("apply_floor_us", floor);
  return 0;
}

long PeakRssKb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// The CPU time the process has used, in ms.
double CpuMs(int pid) {
  const std::string text = fsys::ReadFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
  // The fields after the command name, which may hold blanks, end with ')'.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;
  double user = 0, sys = 0;
  fields >> user >> sys;
  return (user + sys) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Sets the agent's peak RSS back to its present RSS.
void ResetPeak(int pid) {
  std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
  out << "5";
}

class DiscardLogger final : public log::Logger {
 public:
  void Log(log::Level, std::span<const log::Value>, const std::source_location&,
           const Context*) override {}
};

int Large(int http_port, int grpc_port, int pid, const std::string& dir, int rounds) {
  const std::string path = dir + "/large/ldirectord.cf";
  const ipvs::v1::CreateIpvsClusterRequest req = LargeCluster(path);
  const std::string json = Json(req);
  std::printf("large_json_bytes %zu\nlarge_proto_bytes %zu\n", json.size(), req.ByteSizeLong());
  const biz::IpvsCluster cluster = biz::ConvertFromProtobuf(&req.cluster());
  const log::Helper quiet(std::make_shared<DiscardLogger>());
  auto channel = ::grpc::CreateChannel("127.0.0.1:" + std::to_string(grpc_port),
                                       ::grpc::InsecureChannelCredentials());
  ::grpc::internal::RpcMethod create("/ipvs.v1.Ipvs/CreateIpvsCluster",
                                     ::grpc::internal::RpcMethod::NORMAL_RPC);
  HttpConn conn(http_port);
  for (int i = 0; i < rounds; ++i) {
    {
      const OnCpusOf there(pid);
      Clock::time_point t0 = Clock::now();
      if (!data::GenerateLdirectordConfig(Context::Background(), cluster, quiet, fsys::OS())) {
        Die("render and write");
      }
      std::printf("large_floor_ms %.2f\n", Micros(Clock::now() - t0) / 1000);
    }

    ResetPeak(pid);
    double cpu = CpuMs(pid);
    Clock::time_point t0 = Clock::now();
    if (int s = conn.Post("/ipvs/cluster", json); s != 200) {
      Die("create: status " + std::to_string(s));
    }
    std::printf("large_http_ms %.2f\nlarge_http_cpu_ms %.0f\nlarge_http_peak_kb %ld\n",
                Micros(Clock::now() - t0) / 1000, CpuMs(pid) - cpu, PeakRssKb(pid));

    ResetPeak(pid);
    ::grpc::ClientContext ctx;
    ipvs::v1::CreateIpvsClusterReply reply;
    cpu = CpuMs(pid);
    t0 = Clock::now();
    ::grpc::Status st =
        ::grpc::internal::BlockingUnaryCall(channel.get(), create, &ctx, req, &reply);
    if (!st.ok()) Die("grpc create: " + st.error_message());
    std::printf("large_grpc_ms %.2f\nlarge_grpc_cpu_ms %.0f\nlarge_grpc_peak_kb %ld\n",
                Micros(Clock::now() - t0) / 1000, CpuMs(pid) - cpu, PeakRssKb(pid));
  }
  return 0;
}

int FailOnce(int port, const std::string& dir) {
  const std::string file = dir + "/not-a-directory";
  std::ofstream(file) << "x";
  HttpConn conn(port);
  int s = conn.Post("/ipvs/cluster", Json(WorkedExample(file + "/ldirectord.cf")));
  std::printf("fail_status %d\n", s);
  return s == 500 ? 0 : 1;
}

int Main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 4 && a[0] == "startup") return Startup(a[1], a[2], Int(argv[4]));
  if (a.size() == 6 && a[0] == "apply") {
    return Apply(Int(argv[2]), Int(argv[3]), a[3], a[4], Int(argv[6]));
  }
  if (a.size() == 6 && a[0] == "large") {
    return Large(Int(argv[2]), Int(argv[3]), Int(argv[4]), a[4], Int(argv[6]));
  }
  if (a.size() == 3 && a[0] == "fail") return FailOnce(Int(argv[2]), a[2]);
  std::fprintf(stderr, "usage: see the head of bench/agent_client.cc\n");
  return 2;
}

}  // namespace
}  // namespace ravelin::bench

int main(int argc, char** argv) { return ravelin::bench::Main(argc, argv); }
