/*
 * Runs the agent as a child process, feeds it a scratch configuration and a scripted systemctl,
 * and talks to it through curl and a Python gRPC suite. A reader thread turns the agent's output
 * into lines under a mutex, and the waiting methods sleep on a condition variable until a line
 * matches, the output ends or time runs out. WaitListening has to succeed before a URL or the gRPC
 * suite is used, since it takes the ports from those lines. The fake systemctl is steered only
 * through small files in its directory, which the C++ side writes and the shell script reads on
 * each run.
 */
#include "tests/e2e/harness.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <utility>

#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/testutil/eventually.h"
#include "pkg/testutil/write_mode.h"
#include "pkg/transport/http/testing/raw_client.h"

extern char** environ;

namespace ravelin::e2e {
namespace {

using fsys::testing::ReadFile;
using fsys::testing::WriteFile;

// The script sets its own PATH because the one it inherits holds only the fake's directory, where
// cp, sleep and cat would not be found. Calls and ids are recorded before the gate, so a test can
// see a run that is still held there. Output, signal and status are read after the gate, so they
// can still be changed for a waiting run.
constexpr char kFakeSystemctl[] = R"sh(#!/bin/sh
# A fake systemctl: records the call, then does as the files beside it say.
export PATH=/usr/bin:/bin
here=$(dirname "$0")
echo "$*" >>"$here/calls"
echo $$ >>"$here/pids"
if [ -e "$here/watch" ]; then cp "$(cat "$here/watch")" "$here/seen.$$"; fi
if [ -e "$here/child" ]; then sleep 600 & echo $! >>"$here/children"; fi
while [ -e "$here/gate" ]; do sleep 0.01; done
if [ -e "$here/output" ]; then cat "$here/output"; fi
if [ -e "$here/signal" ]; then kill -s "$(cat "$here/signal")" $$; fi
exit "$(cat "$here/status" 2>/dev/null || echo 0)"
)sh";

// /proc/PID/cmdline of the child that a run leaves when told to.
constexpr std::string_view kChildCmdline{
    "sleep\0"
    "600\0",
    10};

// Empty text gives no lines, and the newline that ends the last line adds no empty entry, so a
// file grown by "echo >>" gives one entry per echo.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Covers code points up to 0xFFFF, which is all that four hex digits can express. For 0xE9 the
// two-byte branch gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
void AppendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The environment of this process with `path` as PATH, so that no real systemctl can be
// found, and without APP_ENV.
std::vector<std::string> AgentEnvironment(const std::string& path) {
  std::vector<std::string> env;
  env.push_back("PATH=" + path);
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    // The "=" belongs to the compared prefix, so a variable whose name merely begins with PATH is
    // kept. The inherited PATH has to go, or the environment would hold two.
    if (!entry.starts_with("PATH=") && !entry.starts_with("APP_ENV=")) env.emplace_back(entry);
  }
  return env;
}

// The port at the end of "[... ] server listening on: HOST:PORT" when `msg` is that line.
std::optional<int> ListeningPort(const std::string& msg, std::string_view server) {
  const std::string prefix = fmt::format("[{}] server listening on: ", server);
  if (!msg.starts_with(prefix)) return std::nullopt;
  return std::atoi(msg.c_str() + msg.rfind(':') + 1);
}

}  // namespace

// Signal numbers start at 1 and bits at 0, so SIGTERM (15) is bit 14, 0x4000. The 64-bit operand
// keeps the shift defined for signals above 32.
uint64_t SignalBit(int sig) { return uint64_t{1} << (sig - 1); }

std::optional<std::string> MessageOf(std::string_view line) {
  constexpr std::string_view kKey = "\"msg\": \"";
  size_t at = line.find(kKey);
  // The two tabs and brace must be present as well, so other output that happens to contain a msg
  // key is not taken for a log line.
  if (line.find("\t\t{") == std::string_view::npos || at == std::string_view::npos) {
    return std::nullopt;
  }
  std::string msg;
  for (size_t i = at + kKey.size(); i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') return msg;
    // A backslash that ends the line has nothing to escape and is copied; the loop then ends
    // without a closing quote and the line counts as no message.
    if (c != '\\' || i + 1 == line.size()) {
      msg += c;
      continue;
    }
    // Steps over the escaped character here, so that an escaped quotation mark reaches the default
    // case below and does not end the message.
    char e = line[++i];
    switch (e) {
      case 'n':
        msg += '\n';
        break;
      case 't':
        msg += '\t';
        break;
      case 'r':
        msg += '\r';
        break;
      case 'b':
        msg += '\b';
        break;
      case 'f':
        msg += '\f';
        break;
      case 'u':
        // At this point i is on the "u", so four more characters must lie inside the line. Adding
        // 4 leaves i on the last digit, and the loop's own increment moves past it.
        if (i + 4 < line.size()) {
          AppendUtf8(msg, std::stoul(std::string(line.substr(i + 1, 4)), nullptr, 16));
          i += 4;
        }
        break;
      default:
        msg += e;
    }
  }
  // The closing quote never came, so a cut-off line gives nothing instead of a partial message.
  return std::nullopt;
}

FakeSystemctl::FakeSystemctl(std::string dir) : dir_(std::move(dir)) {
  ::mkdir(dir_.c_str(), 0755);
  testutil::WriteMode(dir_ + "/systemctl", kFakeSystemctl, 0755);
}

FakeSystemctl::~FakeSystemctl() {
  for (const std::string& pid : SplitLines(ReadFile(dir_ + "/pids"))) {
    // Only a run of this fake: the id may have been given to another process since.
    const std::string cmdline = ReadFile("/proc/" + pid + "/cmdline");
    // The kernel runs a "#!" script as the shell followed by the script's path, which is what the
    // search recognises. The negative id signals the whole process group led by the run, including
    // a sleep it is waiting in.
    if (cmdline.find(dir_ + "/systemctl") != std::string::npos) ::kill(-std::stoi(pid), SIGKILL);
  }
  // A child outlives its run, and once the run is gone the loop above no longer matches it, so
  // children are checked by their own command line. The exact comparison guards against a reused
  // id.
  for (const pid_t pid : Children()) {
    if (ReadFile(fmt::format("/proc/{}/cmdline", pid)) == kChildCmdline) ::kill(pid, SIGKILL);
  }
}

void FakeSystemctl::ExitWith(int status, const std::string& output) {
  WriteFile(dir_ + "/status", std::to_string(status));
  WriteFile(dir_ + "/output", output);
}

// The script looks at the signal file before it reads the status, and ExitWith does not remove
// that file, so from here on the signal decides how runs end.
void FakeSystemctl::KillItselfWith(const std::string& signal, const std::string& output) {
  WriteFile(dir_ + "/signal", signal);
  WriteFile(dir_ + "/output", output);
}

void FakeSystemctl::LeaveChildren(bool leave) {
  // Only the existence of the file counts; the script never reads its content.
  if (leave) {
    WriteFile(dir_ + "/child", "");
  } else {
    ::unlink((dir_ + "/child").c_str());
  }
}

std::vector<pid_t> FakeSystemctl::Children() const {
  std::vector<pid_t> pids;
  for (const std::string& pid : SplitLines(ReadFile(dir_ + "/children"))) {
    pids.push_back(std::stoi(pid));
  }
  return pids;
}

void FakeSystemctl::Watch(const std::string& file) { WriteFile(dir_ + "/watch", file); }

// The script names each copy after its own process id, so runs that overlap do not write to the
// same file.
std::vector<std::string> FakeSystemctl::Seen() const {
  std::vector<std::string> seen;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    if (entry.path().filename().string().starts_with("seen.")) {
      seen.push_back(ReadFile(entry.path().string()));
    }
  }
  return seen;
}

// Only the name goes away: a run whose shell already has the script open carries on.
void FakeSystemctl::Remove() { ::unlink((dir_ + "/systemctl").c_str()); }

void FakeSystemctl::Close() { WriteFile(dir_ + "/gate", ""); }

// Held runs poll for the gate file every 0.01 s, so they go on shortly after this returns, not at
// once.
void FakeSystemctl::Open() { ::unlink((dir_ + "/gate").c_str()); }

std::vector<std::string> FakeSystemctl::Calls() const {
  return SplitLines(ReadFile(dir_ + "/calls"));
}

// Relies on root_ being declared before systemctl_: the directory exists when its path is joined
// here, and on destruction the fake goes first, while the files it reads to find leftover
// processes are still owned.
Scratch::Scratch() : systemctl_(std::make_unique<FakeSystemctl>(root_.Join("bin"))) {}

std::string Scratch::Write(const std::string& name, const std::string& content) {
  const std::string path = root_.Join(name);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  WriteFile(path, content);
  return path;
}

std::string Scratch::WriteConfig(const ServerConfig& c) {
  const std::string file = Write(
      "conf/config.yaml", fmt::format("server:\n"
                                      "  http:\n"
                                      "    enable: {}\n"
                                      "    network: tcp\n"
                                      "    addr: {}\n"
                                      "    timeout: {}\n"
                                      "  grpc:\n"
                                      "    network: tcp\n"
                                      "    addr: {}\n"
                                      "    timeout: {}\n",
                                      c.http, c.http_addr, c.timeout, c.grpc_addr, c.timeout));
  // Cuts off "/config.yaml", since the agent's -conf argument is the directory; tests can put
  // further configuration files beside this one.
  return file.substr(0, file.rfind('/'));
}

std::unique_ptr<Agent> Agent::Start(const std::vector<std::string>& args,
                                    const FakeSystemctl& systemctl, const std::string& dir) {
  return StartProgram(kBinary, args, systemctl, dir);
}

std::unique_ptr<Agent> Agent::StartProgram(const std::string& program,
                                           const std::vector<std::string>& args,
                                           const FakeSystemctl& systemctl, const std::string& dir) {
  exec::StartOptions options;
  options.env = AgentEnvironment(systemctl.dir());
  options.dir = dir;
  Result<exec::Process> process = exec::Start(program, args, options);
  // Nothing can be checked without the program; the caller's next step fails on nullptr.
  if (!process) {
    ADD_FAILURE() << process.error().Text();
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Agent>(new Agent(std::move(*process)));
}

Agent::Agent(exec::Process process)
    : process_(std::move(process)), reading_(Context::Background()) {
  // WithCancel yields the context and its cancel function together, so reading_ gets a stand-by
  // value in the initialiser list and the real one here. The thread starts last because Read uses
  // reading_ at once.
  std::tie(reading_, stop_reading_) = WithCancel(Context::Background());
  reader_ = std::thread([this] { Read(); });
}

Agent::~Agent() {
  // Cancelling first releases a ReadLine that is still blocked; the join would otherwise wait for
  // the agent's output to end. The join itself is needed because destroying a joinable std::thread
  // terminates the program.
  stop_reading_();
  reader_.join();
}

void Agent::Read() {
  for (;;) {
    // Reads without the lock, so that waiters and Output can get at the lines while the agent is
    // silent.
    auto line = process_.ReadLine(reading_);
    std::lock_guard lock(mu_);
    // A failed or cancelled read and the end of the output are treated alike: no more lines will
    // come, and waiters must be woken to learn that.
    if (!line || !*line) {
      output_ended_ = true;
      changed_.notify_all();
      return;
    }
    // Parsed before the text is moved into lines_, because MessageOf looks at the string in place.
    std::optional<std::string> msg = MessageOf(**line);
    lines_.push_back({std::move(**line), msg.value_or("")});
    changed_.notify_all();
  }
}

bool Agent::WaitFor(const std::function<bool(const Line&)>& match) {
  const auto until = Clock::now() + testutil::kPatience;
  std::unique_lock lock(mu_);
  // The index survives wake-ups, so a line is tested once per call, and unlike an iterator it
  // stays valid when the vector grows. The matcher runs with mu_ held and must not call Lines,
  // Messages or Output, which lock the same mutex.
  for (size_t seen = 0;;) {
    for (; seen < lines_.size(); ++seen) {
      if (match(lines_[seen])) return true;
    }
    // Checked only after the scan, so a match in the very last line still counts.
    if (output_ended_ || Clock::now() >= until) return false;
    changed_.wait_until(lock, until);
  }
}

bool Agent::WaitForMessage(std::string_view msg) {
  return WaitFor([msg](const Line& l) { return l.msg == msg; });
}

std::optional<std::string> Agent::WaitForMessages(const std::vector<std::string>& msgs) {
  // Each search begins again at the first line, so the order of arrival does not matter; a message
  // listed twice is satisfied by a single line. The time limit applies to each message separately.
  for (const std::string& msg : msgs) {
    if (!WaitForMessage(msg)) return msg;
  }
  return std::nullopt;
}

bool Agent::WaitListening(bool http) {
  auto port_of = [](std::string_view server, int* port) {
    // The matcher also stores the port it finds, so a successful WaitFor leaves the member filled
    // in.
    return [server, port](const Line& l) {
      std::optional<int> p = ListeningPort(l.msg, server);
      if (p) *port = *p;
      return p.has_value();
    };
  };
  if (!WaitFor(port_of("gRPC", &grpc_port_))) return false;
  if (http && !WaitFor(port_of("HTTP", &http_port_))) return false;
  const uint64_t stop = SignalBit(SIGTERM) | SignalBit(SIGINT) | SignalBit(SIGQUIT);
  // All three bits must be set: SIGINT 0x2, SIGQUIT 0x4 and SIGTERM 0x4000 make the mask 0x4006.
  // Polling is needed because installing a handler writes no line to wait for.
  return testutil::Eventually([&] { return (CaughtSignals() & stop) == stop; });
}

uint64_t Agent::CaughtSignals() const {
  const std::string status = ReadFile(fmt::format("/proc/{}/status", Pid()));
  // The leading newline ties the match to the start of a line, and the value after the tab is 16
  // hex digits. Without a match the result is 0, which WaitListening takes as not ready yet.
  constexpr std::string_view kCaught = "\nSigCgt:\t";
  const size_t at = status.find(kCaught);
  if (at == std::string::npos) return 0;
  return std::stoull(status.substr(at + kCaught.size(), 16), nullptr, 16);
}

std::string Agent::HttpUrl(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", http_port_, path);
}

exec::ExitState Agent::Wait() {
  auto [ctx, cancel] = WithTimeout(Context::Background(), testutil::kPatience);
  Result<exec::ExitState> state = process_.Wait(ctx);
  cancel();
  if (!state) {
    ADD_FAILURE() << "the agent did not end: " << state.error().Text() << "\n" << Output();
    return {};
  }
  std::unique_lock lock(mu_);
  // The end of the process does not mean that the reader has taken the last lines, so a caller
  // that looks at Output after Wait needs this second wait. The predicate is tested before
  // sleeping, so an end already reported is not missed.
  if (!changed_.wait_for(lock, testutil::kPatience, [this] { return output_ended_; })) {
    ADD_FAILURE() << "the agent ended, its output did not";
  }
  return *state;
}

std::vector<Line> Agent::Lines() const {
  // Gives a copy, so callers can loop over it without the lock while the reader goes on appending.
  std::lock_guard lock(mu_);
  return lines_;
}

std::vector<std::string> Agent::Messages() const {
  std::vector<std::string> msgs;
  for (const Line& l : Lines()) {
    // Parses the text again because an empty msg is ambiguous: it stands both for a line of
    // another form and for a log line with an empty message.
    if (MessageOf(l.text)) msgs.push_back(l.msg);
  }
  return msgs;
}

std::string Agent::Output() const {
  std::string out;
  for (const Line& l : Lines()) out += l.text + "\n";
  return out;
}

std::vector<std::string> GrpcSuiteArgs(const Agent& agent, Scratch& scratch,
                                       const std::string& suite) {
  // -B keeps Python from writing bytecode files into the source tree. The ports are 0 until
  // WaitListening has read them.
  return {"-B",           kSourceDir + "/tests/e2e/grpc_e2e.py",
          "--port",       std::to_string(agent.grpc_port()),
          "--http-port",  std::to_string(agent.http_port()),
          "--pid",        std::to_string(agent.Pid()),
          "--systemctl",  scratch.systemctl().dir(),
          "--scratch",    scratch.Path(""),
          "--source",     kSourceDir,
          "--googleapis", RAVELIN_GOOGLEAPIS,
          "--protoc",     RAVELIN_PROTOC,
          suite};
}

std::optional<std::string> RunGrpcSuite(const Agent& agent, Scratch& scratch,
                                        const std::string& suite) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::minutes(2));
  exec::Output out =
      exec::CombinedOutput(ctx, "/usr/bin/python3", GrpcSuiteArgs(agent, scratch, suite));
  cancel();
  if (!out.error) return std::nullopt;
  return out.error->Text() + "\n" + out.combined;
}

HttpReply Curl(const std::string& method, const std::string& url, const std::string& body,
               const std::vector<std::string>& headers, const std::vector<std::string>& options) {
  // No proxy from the environment, no "Expect: 100-continue" before a body, and the path as
  // it is, "." and ".." segments included.
  std::vector<std::string> args = {"-sS", "-i",   "--noproxy", "*",       "--max-time",  "60",
                                   "-X",  method, "-H",        "Expect:", "--path-as-is"};
  for (const std::string& h : headers) {
    args.push_back("-H");
    args.push_back(h);
  }
  // Through a file, so that a body may be larger than one argument can be.
  fsys::testing::TempDir scratch;
  // --data-binary sends the file byte for byte, where plain --data would strip its line breaks.
  if (!body.empty()) {
    WriteFile(scratch.Join("body"), body);
    args.push_back("--data-binary");
    args.push_back("@" + scratch.Join("body"));
  }
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(url);
  exec::Output out = exec::CombinedOutput(Context::Background(), "/usr/bin/curl", args);
  HttpReply reply;
  // An HTTP error status does not land here: without --fail, curl treats a 404 as a success and
  // the status is parsed below.
  if (out.error) {
    reply.error = out.error->Text() + ": " + out.combined;
    return reply;
  }
  // With -i curl prints the head before the body, and the first blank line separates them; later
  // blank lines belong to the body.
  const size_t head_end = out.combined.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    reply.error = "no answer head in: " + out.combined;
    return reply;
  }
  reply.body = out.combined.substr(head_end + 4);
  std::istringstream head(out.combined.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  // For "HTTP/1.1 200 OK" the space is at 8, so the number is read from 9 and stops at the next
  // space. Without a space, npos + 1 wraps to 0 and the result is status 0.
  reply.status = std::atoi(line.c_str() + line.find(' ') + 1);
  while (std::getline(head, line)) {
    // getline removes only the newline. The last header has no carriage return left, because the
    // head was cut just before it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t value = line.find_first_not_of(' ', colon + 1);
    // Split at the first colon, so a value such as a URL keeps its own. When a header is repeated,
    // the last one replaces those before it.
    reply.headers[name] = value == std::string::npos ? "" : line.substr(value);
  }
  return reply;
}

std::string JsonEscaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string Describe(const HttpReply& reply) {
  if (!reply.error.empty()) return "curl failed: " + reply.error;
  std::string out = fmt::format("status {}\n", reply.status);
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\n";
  return out + "\n" + reply.body;
}

bool Accepts(int port) { return transport::http::testing::ConnectLoopback(port).get() >= 0; }

HeldPort HoldPort() {
  HeldPort held{fsys::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), 0};
  // The zeroed address leaves the port at 0, which asks the kernel to choose a free one;
  // getsockname then reads back which it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port stays taken for as long as the returned descriptor is open, so the caller has to keep
  // the HeldPort alive.
  if (::bind(held.fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(held.fd.get(), 1) != 0 ||
      ::getsockname(held.fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "cannot hold a port: " << std::strerror(errno);
    return held;
  }
  held.port = ntohs(addr.sin_port);
  return held;
}

void RunningAgentTest::SetUp() {
  agent_ = Agent::Start({"-conf", scratch_.WriteConfig({})}, scratch_.systemctl());
  // ASSERT only leaves SetUp, but a fatal failure here also makes gtest skip the test body, so
  // tests may use agent_ without a check.
  ASSERT_NE(agent_, nullptr);
  ASSERT_TRUE(agent_->WaitListening()) << agent_->Output();
}

void RunningAgentTest::TearDown() {
  // gtest runs TearDown even when SetUp failed, so the pointer can be null here. A test that stops
  // the agent itself must reset agent_ or override this method, since the signal below has to
  // succeed.
  if (agent_ == nullptr) return;
  ASSERT_TRUE(agent_->Signal(SIGTERM));
  EXPECT_EQ(agent_->Wait().code, 0) << agent_->Output();
}

HttpReply RunningAgentTest::Send(const std::string& method, const std::string& body) {
  return Curl(method, agent_->HttpUrl("/ipvs/cluster"), body, {"Content-Type: application/json"});
}

}  // namespace ravelin::e2e
