#pragma once
// Runs the built agent the way an operator does, on 127.0.0.1 with ports that the kernel
// picks, a configuration of its own and a fake systemctl first on PATH, and talks to it with
// real clients.
//
//   Scratch scratch;
//   auto agent = Agent::Start({"-conf", scratch.WriteConfig({})}, scratch.systemctl());
//   ASSERT_TRUE(agent->WaitListening()) << agent->Output();
//   HttpReply r = Curl("GET", agent->HttpUrl("/helloworld/alice"));
//   ASSERT_TRUE(agent->Signal(SIGTERM));
//   EXPECT_EQ(agent->Wait().code, 0) << agent->Output();
//
// Every wait is bounded by testutil::kPatience, which only decides when a failing test gives
// up. Dropping an agent that still runs kills it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/exec/exec.h"
#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/fsys/unique_fd.h"

namespace ravelin::e2e {

inline const std::string kBinary = RAVELIN_BINARY;
inline const std::string kSourceDir = RAVELIN_SOURCE_DIR;

// One line that the agent wrote; `msg` is the message of a log line, empty for other lines.
struct Line {
  std::string text;
  std::string msg;
};

// The message of a log line as the console logger writes it,
// `LEVEL<tab><tab>{"timestamp": ..., "msg": "TEXT"}`, with its escapes undone; nothing for a
// line of another form.
std::optional<std::string> MessageOf(std::string_view line);

// The bit of `sig` in a signal set of /proc/PID/status.
uint64_t SignalBit(int sig);

// The server section of a configuration.
struct ServerConfig {
  bool http = true;
  std::string http_addr = "127.0.0.1:0";
  std::string grpc_addr = "127.0.0.1:0";
  // Both servers' request time limit; "0s" for none. Generous, so that a loaded machine
  // does not fail a create.
  std::string timeout = "30s";
};

// A fake systemctl, alone in its directory, the only directory on the agent's PATH. Each run
// appends its arguments, as one line, to the file `calls` and its process id to `pids`; copies
// the watched file, if any; leaves a child running if told to; waits while the file `gate`
// exists; prints the content of `output`; kills itself with the signal in `signal` if there is
// one, and otherwise exits with the status in `status` (0 when absent).
class FakeSystemctl {
 public:
  explicit FakeSystemctl(std::string dir);
  FakeSystemctl(const FakeSystemctl&) = delete;
  FakeSystemctl& operator=(const FakeSystemctl&) = delete;
  // Kills every run still waiting at the gate and every child still running.
  ~FakeSystemctl();

  // The directory to put first on PATH.
  const std::string& dir() const { return dir_; }
  void ExitWith(int status, const std::string& output);
  // From now on runs print `output` and then kill themselves with `signal` ("TERM").
  void KillItselfWith(const std::string& signal, const std::string& output);
  // From now on each run starts a child ("sleep 600") in the run's process group, before the
  // gate, and does not wait for it; or, with false, no longer does.
  void LeaveChildren(bool leave);
  // The process ids of the children that runs have started.
  std::vector<pid_t> Children() const;
  // From now on each run first copies the file `file` as it finds it.
  void Watch(const std::string& file);
  // The copies of the watched file, one per run, in no particular order.
  std::vector<std::string> Seen() const;
  // Takes the program away: nothing called systemctl is left on the agent's PATH.
  void Remove();
  // From now on runs wait until Open.
  void Close();
  void Open();
  // The arguments of each run so far.
  std::vector<std::string> Calls() const;

 private:
  std::string dir_;
};

// A scratch directory with a fake systemctl in bin/ and a configuration directory conf/.
class Scratch {
 public:
  Scratch();
  // Writes `content` to `name` under the directory, making its directories; gives the path.
  std::string Write(const std::string& name, const std::string& content);
  // Writes conf/config.yaml and gives the directory.
  std::string WriteConfig(const ServerConfig& config);
  std::string Path(const std::string& name) const { return root_.Join(name); }
  FakeSystemctl& systemctl() { return *systemctl_; }

 private:
  fsys::testing::TempDir root_;
  std::unique_ptr<FakeSystemctl> systemctl_;
};

class Agent {
 public:
  // Starts the binary with `args` in `dir` (empty: here), with the directory of `systemctl`
  // as its whole PATH and APP_ENV unset, so that it logs in the console form.
  static std::unique_ptr<Agent> Start(const std::vector<std::string>& args,
                                      const FakeSystemctl& systemctl, const std::string& dir = "");
  // Starts `program` with `args` the same way, for runs through a wrapper such as unshare.
  static std::unique_ptr<Agent> StartProgram(const std::string& program,
                                             const std::vector<std::string>& args,
                                             const FakeSystemctl& systemctl,
                                             const std::string& dir = "");
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;
  ~Agent();

  pid_t Pid() const { return process_.Pid(); }
  Result<void> Signal(int sig) { return process_.Signal(sig); }

  // Waits until a line written so far or later satisfies `match`: true then, false when the
  // output ends or patience runs out first.
  bool WaitFor(const std::function<bool(const Line&)>& match);
  // WaitFor a log line whose message is `msg`.
  bool WaitForMessage(std::string_view msg);
  // WaitForMessage each of `msgs`, in any order: the first that never came, if one did not.
  // A reply can reach a client before the agent's log lines about it are read here.
  std::optional<std::string> WaitForMessages(const std::vector<std::string>& msgs);
  // Waits for "[gRPC] server listening on: %s" and, when `http`, "[HTTP] server listening
  // on: %s", takes the ports from them, and waits until the agent catches SIGTERM, SIGINT
  // and SIGQUIT: it starts to catch them only after the servers have begun to start, and a
  // stop signal before that ends it by the signal's default action.
  bool WaitListening(bool http = true);
  // The signals that the agent catches now, as the bits of /proc/PID/status ("SigCgt").
  uint64_t CaughtSignals() const;
  int http_port() const { return http_port_; }
  int grpc_port() const { return grpc_port_; }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string HttpUrl(std::string_view path) const;

  // Waits until the program has ended and its output has been read to the end. A program
  // that outlasts patience fails the test and reads as code -1, signal 0.
  exec::ExitState Wait();

  std::vector<Line> Lines() const;
  // The messages of the log lines so far, in order.
  std::vector<std::string> Messages() const;
  // Everything written so far, for failure messages.
  std::string Output() const;

 private:
  explicit Agent(exec::Process process);
  void Read();

  exec::Process process_;
  Context reading_;
  CancelFunc stop_reading_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Line> lines_;
  bool output_ended_ = false;
  std::thread reader_;
  int http_port_ = 0;
  int grpc_port_ = 0;
};

// The arguments of /usr/bin/python3 that run the suite `suite` of grpc_e2e.py against
// `agent`, whose scratch directory is `scratch`.
std::vector<std::string> GrpcSuiteArgs(const Agent& agent, Scratch& scratch,
                                       const std::string& suite);

// Runs the suite `suite` of grpc_e2e.py against `agent` and waits for it, for two minutes at
// the most: its report when it fails, nothing when it passes.
std::optional<std::string> RunGrpcSuite(const Agent& agent, Scratch& scratch,
                                        const std::string& suite);

// An HTTP answer as curl saw it; `error` holds curl's failure, such as a refused connection,
// and is empty when an answer came.
struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string error;
};

// Sends one request with curl, `body` as it is (no request body when empty), each of
// `headers` as "Name: value", and `options` as further arguments ("--cacert", FILE).
HttpReply Curl(const std::string& method, const std::string& url, const std::string& body = "",
               const std::vector<std::string>& headers = {},
               const std::vector<std::string>& options = {});

// `text` as it stands between the quotes of a JSON string: quotation marks, backslashes and
// control characters escaped, everything else as it is.
std::string JsonEscaped(std::string_view text);

// "Name: value" lines for failure messages.
std::string Describe(const HttpReply& reply);

// Whether something accepts TCP connections on 127.0.0.1:`port`.
bool Accepts(int port);

// A listening TCP socket on 127.0.0.1 and a port that the kernel picked.
struct HeldPort {
  fsys::UniqueFd fd;
  int port = 0;
};
// Fails the test, and gives port 0, when no port can be held.
HeldPort HoldPort();

// An agent on the default configuration (ServerConfig{}), listening before each test; after
// it, a SIGTERM must end the agent with status 0, unless the test has dropped it.
class RunningAgentTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A request with a JSON body to the cluster route.
  HttpReply Send(const std::string& method, const std::string& body);

  Scratch scratch_;
  std::unique_ptr<Agent> agent_;
};

}  // namespace ravelin::e2e
