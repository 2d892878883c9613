// Starts the built binary the way an operator does and checks what it writes to standard
// error and how it ends: at once for the command line and a configuration it cannot use,
// after a stop signal for one it serves with.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/exec/exec.h"
#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/testutil/write_mode.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/worked_example.h"

namespace ravelin::e2e {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string err;  // standard output and error together; the binary writes to error only
};

// The exit status that `error` reports: 0 for none, -1 (and a test failure) when the program
// did not exit by itself.
int ExitStatus(const std::optional<Error>& error) {
  if (!error) return 0;
  constexpr std::string_view kExit = "exit status ";
  std::string_view text = error->Text();
  int status = -1;
  if (text.starts_with(kExit)) {
    text.remove_prefix(kExit.size());
    std::from_chars(text.data(), text.data() + text.size(), status);
  } else {
    ADD_FAILURE() << "the program did not exit: " << text;
  }
  return status;
}

// Runs `program` with `args`, giving it at most a minute.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::minutes(1));
  exec::Output out = exec::CombinedOutput(ctx, program, args);
  cancel();
  return {ExitStatus(out.error), std::move(out.combined)};
}

// Runs the binary with `args` in `cwd`.
Outcome RunBinary(const std::vector<std::string>& args, const std::string& cwd = ".") {
  std::vector<std::string> env_args = {"-C", cwd, kBinary};
  env_args.insert(env_args.end(), args.begin(), args.end());
  return RunProgram("/usr/bin/env", env_args);
}

std::string Usage() {
  return "Usage of " + kBinary +
         ":\n"
         "  -conf string\n"
         "    \tconfig path, eg: -conf /data/conf (default \"../../configs\")\n"
         "  -debug\n"
         "    \tdebug mode, eg: -debug true\n";
}

constexpr char kGoodJson[] =
    R"({"server":{"http":{"enable":true,"network":"tcp","addr":"127.0.0.1:0","timeout":"2s"},)"
    R"("grpc":{"network":"tcp","addr":"127.0.0.1:0","timeout":"2s"}}})";
constexpr char kGoodYaml[] =
    "server:\n  http:\n    enable: true\n    addr: 127.0.0.1:0\n  grpc:\n    addr: 127.0.0.1:0\n";

class StartupTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& content) {
    return scratch_.Write(name, content);
  }
  std::string Path(const std::string& name) const { return scratch_.Path(name); }

  // What a run of the binary with `args` and standard input from the file `in` wrote to each
  // of its two streams.
  struct Streams {
    int status = -1;
    std::string out;
    std::string err;
  };
  Streams RunWithStreams(const std::vector<std::string>& args, const std::string& in) {
    std::vector<std::string> sh = {"-c", R"(exec "$0" "$@" <"$IN" >"$OUT" 2>"$ERR")", kBinary};
    sh.insert(sh.end(), args.begin(), args.end());
    std::vector<std::string> env = {"IN=" + in, "OUT=" + Path("stdout"), "ERR=" + Path("stderr"),
                                    "/bin/sh"};
    env.insert(env.end(), sh.begin(), sh.end());
    Outcome run = RunProgram("/usr/bin/env", env);
    EXPECT_EQ(run.err, "");
    return {run.status, fsys::testing::ReadFile(Path("stdout")),
            fsys::testing::ReadFile(Path("stderr"))};
  }

  Scratch scratch_;
};

TEST_F(StartupTest, HelpPrintsUsageAndEndsWithZero) {
  for (const char* arg : {"-h", "--help", "-help"}) {
    Outcome out = RunBinary({arg, "-conf", "/does/not/matter"});
    EXPECT_EQ(out.status, 0) << arg;
    EXPECT_EQ(out.err, Usage()) << arg;
  }
}

// The revision is eight hex digits of the checkout, or "devel" for a tree without one.
bool IsRevision(std::string_view rev) {
  if (rev == "devel") return true;
  return rev.size() == 8 && std::all_of(rev.begin(), rev.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

TEST_F(StartupTest, VersionGoesToStandardOutputAndEndsWithZero) {
  // Standard error is dropped: the line must come on standard output. The configuration is
  // never read, so a missing one changes nothing.
  for (const char* arg : {"-version", "--version", "-version=true"}) {
    Outcome out = RunProgram("/bin/sh", {"-c", "exec \"$0\" \"$1\" -conf /does/not/exist 2>/dev/null",
                                         kBinary, arg});
    EXPECT_EQ(out.status, 0) << arg;
    const std::string prefix = std::string("ravelin ") + RAVELIN_VERSION + " (";
    ASSERT_TRUE(out.err.starts_with(prefix) && out.err.ends_with(")\n")) << arg << ": " << out.err;
    EXPECT_TRUE(IsRevision(std::string_view(out.err).substr(
        prefix.size(), out.err.size() - prefix.size() - 2)))
        << out.err;
  }
}

TEST_F(StartupTest, CommandLineFaultsEndWithTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"-verbose"}, "flag provided but not defined: -verbose"},
      {{"-conf"}, "flag needs an argument: -conf"},
      {{"-debug=yes"}, R"(invalid boolean value "yes" for -debug: parse error)"},
      {{"---debug"}, "bad flag syntax: ---debug"},
  };
  for (const Case& c : cases) {
    Outcome out = RunBinary(c.args);
    EXPECT_EQ(out.status, 2) << c.line;
    EXPECT_EQ(out.err, c.line + "\n" + Usage());
  }
}

TEST_F(StartupTest, MissingPathEndsWithTwoAndItsError) {
  Outcome out = RunBinary({"-conf", Path("missing")});
  EXPECT_EQ(out.status, 2);
  EXPECT_EQ(out.err, "stat " + Path("missing") + ": no such file or directory\n");
}

TEST_F(StartupTest, FileWithoutDecoderEndsWithTwo) {
  Write("conf/config.yml", "server: {}\n");
  Outcome out = RunBinary({"-conf", Path("conf")});
  EXPECT_EQ(out.status, 2);
  EXPECT_NE(out.err.find("Failed to config decode error: unsupported key: config.yml format: yml "
                         "key: config.yml value: server: {}\\n"),
            std::string::npos)
      << out.err;
  EXPECT_NE(out.err.find("failed to merge config source: unsupported key: config.yml format: yml"),
            std::string::npos)
      << out.err;
  EXPECT_TRUE(out.err.ends_with("\nunsupported key: config.yml format: yml\n")) << out.err;
}

// Runs `agent` until both servers listen, stops it with SIGTERM and expects status 0.
void ServesUntilStopped(Agent* agent) {
  ASSERT_NE(agent, nullptr);
  ASSERT_TRUE(agent->WaitListening()) << agent->Output();
  ASSERT_TRUE(agent->Signal(SIGTERM));
  exec::ExitState state = agent->Wait();
  EXPECT_EQ(state.code, 0) << agent->Output();
}

bool Has(const std::vector<std::string>& messages, std::string_view msg) {
  return std::find(messages.begin(), messages.end(), msg) != messages.end();
}

TEST_F(StartupTest, GoodConfigurationServesUntilStopped) {
  Write("conf/config.yaml", kGoodYaml);
  Write("conf/config.yaml~", "broken: [");
  Write("conf/.config.yaml.swp", "broken: [");
  Write("conf/README", "broken: [");
  Write("conf/sub/config.yaml", "broken: [");
  auto agent = Agent::Start({"-debug", "-conf", Path("conf")}, scratch_.systemctl());
  ServesUntilStopped(agent.get());
  const std::vector<std::string> messages = agent->Messages();
  for (const char* msg :
       {"config loaded: README format: ", "config loaded: config.yaml format: yaml",
        "config loaded: config.yaml~ format: yaml~", "watcher's ctx cancel : context canceled"}) {
    EXPECT_TRUE(Has(messages, msg)) << msg << "\n" << agent->Output();
  }
  EXPECT_EQ(agent->Output().find("swp"), std::string::npos) << agent->Output();

  // Without -debug only the watcher's end is logged of the loader's lines.
  agent = Agent::Start({"-conf", Path("conf")}, scratch_.systemctl());
  ServesUntilStopped(agent.get());
  EXPECT_EQ(agent->Output().find("config loaded"), std::string::npos) << agent->Output();
  EXPECT_TRUE(Has(agent->Messages(), "watcher's ctx cancel : context canceled"));
}

TEST_F(StartupTest, SampleConfigurationStarts) {
  // The sample as it is, with a later file in the same directory moving both servers to
  // ports that the kernel picks.
  Write("conf/config.yaml", fsys::testing::ReadFile(kSourceDir + "/configs/config.yaml"));
  Write("conf/zz-ports.yaml",
        "server:\n  http:\n    addr: 127.0.0.1:0\n  grpc:\n    addr: 127.0.0.1:0\n");
  auto agent = Agent::Start({"-conf", Path("conf")}, scratch_.systemctl());
  ServesUntilStopped(agent.get());
}

// The package's configuration as it is, on ports that the kernel picks: it starts, and it
// keeps requests to the ldirectord files it allows.
TEST_F(StartupTest, PackagedConfigurationStartsAndAllowsItsPathsOnly) {
  Write("conf/config.yaml", fsys::testing::ReadFile(kSourceDir + "/debian/config.yaml"));
  // Ports the kernel picks, and a token file and a state directory of the test's own in place
  // of the package's.
  const std::string token = "packaged-configuration-test-token";
  testutil::WriteMode(Path("tokens"), token + "\n", 0600);
  Write("conf/zz-local.yaml",
        "server:\n  http:\n    addr: 127.0.0.1:0\n  grpc:\n    addr: "
        "127.0.0.1:0\n  auth:\n    token_file: " +
            Path("tokens") + "\ndata:\n  state_dir: " + Path("state") + "\n");
  auto agent = Agent::Start({"-conf", Path("conf")}, scratch_.systemctl());
  ASSERT_NE(agent, nullptr);
  ASSERT_TRUE(agent->WaitListening()) << agent->Output();
  const std::string file = Path("ldirectord.cf");
  HttpReply r = Curl("POST", agent->HttpUrl("/ipvs/cluster"), WorkedExampleRequest(file),
                     {"Content-Type: application/json", "Authorization: Bearer " + token});
  EXPECT_EQ(r.status, 500) << Describe(r);
  EXPECT_NE(r.body.find("路径不在允许的列表中: " + file), std::string::npos) << r.body;
  EXPECT_NE(::access(file.c_str(), F_OK), 0);
  ServesUntilStopped(agent.get());
}

TEST_F(StartupTest, DefaultPathIsTakenFromTheWorkingDirectory) {
  Write("configs/config.json", kGoodJson);
  fs::create_directories(Path("cmd/ravelin"));
  auto agent = Agent::Start({"-debug"}, scratch_.systemctl(), Path("cmd/ravelin"));
  ServesUntilStopped(agent.get());
  EXPECT_TRUE(Has(agent->Messages(), "config loaded: config.json format: json")) << agent->Output();

  // "true" ends the flags: -conf keeps its default and the run still succeeds.
  agent = Agent::Start({"-debug", "true", "-conf", Path("missing")}, scratch_.systemctl(),
                       Path("cmd/ravelin"));
  ServesUntilStopped(agent.get());
  EXPECT_TRUE(Has(agent->Messages(), "config loaded: config.json format: json")) << agent->Output();
}

TEST_F(StartupTest, HostNamesUpToTheLongestAreTheServiceId) {
  // A UTS namespace of its own lets the run have any host name without touching the machine's.
  if (::geteuid() != 0 || RunProgram("/usr/bin/unshare", {"--uts", "true"}).status != 0) {
    GTEST_SKIP() << "needs root and UTS namespaces";
  }
  Write("conf/config.json", kGoodJson);
  // unshare and the shell both exec, so the signal reaches the agent itself.
  const std::string as_host = "printf %s \"$0\" >/proc/sys/kernel/hostname && exec \"$@\"";
  for (size_t length : {1, 63, 64}) {
    const std::string name(length, 'h');
    auto agent = Agent::StartProgram(
        "/usr/bin/unshare",
        {"--uts", "/bin/sh", "-c", as_host, name, kBinary, "-conf", Path("conf")},
        scratch_.systemctl());
    ServesUntilStopped(agent.get());
    const std::string id = "\"service.id\": \"" + name + "\"";
    for (const Line& line : agent->Lines()) {
      EXPECT_NE(line.text.find(id), std::string::npos) << length << "\n" << line.text;
    }
  }
}

TEST_F(StartupTest, BadConfigurationEndsWithTwo) {
  struct Case {
    std::string json;
    std::string says;  // part of the last line
  };
  const Case cases[] = {
      {R"({"server":{"http":{"timeout":"500ms"},"grpc":{}}})", "500ms"},
      {R"({"server":{"http":{"enable":"yes"},"grpc":{}}})", "enable"},
      {R"({})", R"(the section "server" is missing)"},
      {R"({"server":{"grpc":{}}})", R"(the section "server.http" is missing)"},
      {R"({"server":{"http":{},"grpc":null}})", R"(the section "server.grpc" is missing)"},
      {R"({"server":)", "json"},
      {R"({"server":{"http":{},"grpc":{}},"data":{"ldirectord":{"allowed_paths":["etc/x/"]}}})",
       R"(config: data.ldirectord.allowed_paths[0]: "etc/x/" is not an absolute path)"},
      {R"({"server":{"http":{},"grpc":{}},"data":{"ldirectord":{"allowed_paths":"/etc/"}}})",
       "allowed_paths"},
      {R"({"server":{"http":{},"grpc":{}},"data":{"ldirectord":{"max_services":0}}})",
       "config: data.ldirectord.max_services: 0 is no limit; the least is 1"},
      {R"({"server":{"http":{},"grpc":{}},"data":{"ldirectord":{"max_real_servers":-1}}})",
       "max_real_servers"},
      {R"({"server":{"http":{},"grpc":{}},"data":{"state_dir":"var/lib/ravelin"}})",
       R"(config: data.state_dir: "var/lib/ravelin" is not an absolute path)"},
      {R"({"server":{"http":{},"grpc":{"tls":{"cert_file":"/nonexistent/c.pem",)"
       R"("key_file":"/nonexistent/k.pem"}}}})",
       "config: server.grpc.tls.cert_file: open /nonexistent/c.pem: no such file or directory"},
      {R"({"server":{"http":{"enable":true,"metrics_path":"/ipvs/clusters"},"grpc":{}}})",
       R"(config: server.http.metrics_path: "/ipvs/clusters" is already served by another route)"},
      {R"({"server":{"http":{"enable":true,"metrics_path":"/healthz/"},"grpc":{}}})",
       R"(config: server.http.metrics_path: "/healthz/" is already served by another route)"},
  };
  // A start and -t refuse alike.
  for (const std::string test : {"", "-t"}) {
    for (const Case& c : cases) {
      Write("conf/config.json", c.json);
      std::vector<std::string> args = {"-conf", Path("conf")};
      if (!test.empty()) args.push_back(test);
      Outcome out = RunBinary(args);
      EXPECT_EQ(out.status, 2) << test << " " << c.json;
      size_t last = out.err.rfind('\n', out.err.size() - 2);
      std::string last_line = out.err.substr(last == std::string::npos ? 0 : last + 1);
      EXPECT_NE(last_line.find(c.says), std::string::npos) << test << " " << c.json << "\n"
                                                           << out.err;
      EXPECT_EQ(out.err.find("configuration ok"), std::string::npos) << out.err;
    }
  }
}

// -t checks what a start checks and ends there: it binds nothing, so a port in use is no
// fault of the configuration.
TEST_F(StartupTest, TestFlagEndsBeforeServing) {
  const HeldPort held = HoldPort();
  ASSERT_GT(held.port, 0);
  const std::string port = std::to_string(held.port);
  Write("conf/config.yaml", "server:\n  http:\n    enable: true\n    addr: 127.0.0.1:" + port +
                                "\n  grpc:\n    addr: 127.0.0.1:" + port + "\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-t", "-conf", Path("conf")},
        std::vector<std::string>{"-conf", Path("conf/config.yaml"), "-t"}}) {
    Outcome out = RunBinary(args);
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_TRUE(out.err.ends_with("\nconfiguration ok\n")) << out.err;
    EXPECT_EQ(out.err.find("listening"), std::string::npos) << out.err;
  }
}

// -render prints, byte for byte, the file that a create of the same body writes, from a
// file or from standard input, with no configuration and without writing anything.
TEST_F(StartupTest, RenderPrintsTheFileACreateWrites) {
  Write("conf/config.json", kGoodJson);
  auto agent = Agent::Start({"-conf", Path("conf")}, scratch_.systemctl());
  ASSERT_NE(agent, nullptr);
  ASSERT_TRUE(agent->WaitListening()) << agent->Output();
  struct Case {
    std::string name;
    std::string body;
  };
  const Case cases[] = {
      {"worked example", WorkedExampleRequest(Path("created.cf"))},
      {"with peer", WorkedExampleWithPeerRequest(Path("created.cf"))},
      {"large", ClusterRequest(Path("created.cf"), 20, 50)},
  };
  for (const Case& c : cases) {
    HttpReply r =
        Curl("POST", agent->HttpUrl("/ipvs/cluster"), c.body, {"Content-Type: application/json"});
    ASSERT_EQ(r.status, 200) << c.name << "\n" << Describe(r);
    const std::string created = fsys::testing::ReadFile(Path("created.cf"));
    ASSERT_FALSE(created.empty()) << c.name;
    ASSERT_EQ(::unlink(Path("created.cf").c_str()), 0);
    const std::string body = Write("body.json", c.body);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-render", body}, std::vector<std::string>{"-render", "-"},
          std::vector<std::string>{"-conf", Path("missing"), "-render=" + body}}) {
      Streams got = RunWithStreams(args, body);
      EXPECT_EQ(got.status, 0) << c.name << " " << args.back() << "\n" << got.err;
      EXPECT_EQ(got.out, created) << c.name << " " << args.back();
      EXPECT_EQ(got.err, "") << c.name;
      EXPECT_NE(::access(Path("created.cf").c_str(), F_OK), 0) << c.name << ": a file was written";
    }
  }
  EXPECT_EQ(scratch_.systemctl().Calls().size(), 3u);  // the creates' reloads alone
  ServesUntilStopped(agent.get());
}

TEST_F(StartupTest, RenderRefusalsEndWithTwo) {
  const std::string good = Write("good.json", WorkedExampleRequest(Path("never.cf")));
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string body;  // standard input and, unless the arguments name another, the file
    std::string err;   // standard error; a prefix when it ends with "…"
  };
  const Case cases[] = {
      {"no VIP",
       {"-render", "-"},
       R"({"cluster":{"node_ip":"192.0.2.2"}})",
       "invalid IPVS cluster configuration: VIP不能为空\n"},
      {"no cluster", {"-render", "-"}, "{}", "invalid IPVS cluster configuration: VIP不能为空\n"},
      {"bad port",
       {"-render", "-"},
       R"({"cluster":{"vip":"192.0.2.10","node_ip":"192.0.2.2","services":[{"port":70000,)"
       R"("real_servers":[{"ip":"198.51.100.1"}]}]}})",
       "invalid IPVS cluster configuration: 服务1配置错误: 无效的端口号: 70000\n"},
      {"bad peer VIP",
       {"-render", "-"},
       R"({"cluster":{"vip":"192.0.2.10","peer_vip":"x","node_ip":"192.0.2.2","services":[)"
       R"({"port":80,"real_servers":[{"ip":"198.51.100.1"}]}]}})",
       "生成ldirectord配置失败: peer VIP \"x\" is not an IP address\n"},
      {"not JSON", {"-render", "-"}, "{", "json: line …"},
      {"missing file",
       {"-render", Path("missing.json")},
       "",
       "open " + Path("missing.json") + ": no such file or directory\n"},
      {"with -t", {"-t", "-render", good}, "", "-render and -t cannot be used together\n"},
  };
  for (const Case& c : cases) {
    const std::string in = Write("in.json", c.body);
    Streams got = RunWithStreams(c.args, in);
    EXPECT_EQ(got.status, 2) << c.name;
    EXPECT_EQ(got.out, "") << c.name;
    if (c.err.ends_with("…")) {
      EXPECT_TRUE(got.err.starts_with(c.err.substr(0, c.err.size() - std::string("…").size())))
          << c.name << ": " << got.err;
    } else {
      EXPECT_EQ(got.err, c.err) << c.name;
    }
  }
  EXPECT_NE(::access(Path("never.cf").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace ravelin::e2e
