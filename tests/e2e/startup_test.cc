// Runs the built binary the way an operator does and checks what it writes to standard
// error and how it ends.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pkg/fsys/testing/temp_dir.h"

namespace ravelin::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kBinary = RAVELIN_BINARY;

struct Outcome {
  int status = -1;
  std::string err;
};

// Runs the binary with `args` in `cwd`, giving it at most a minute.
Outcome RunBinary(const std::vector<std::string>& args, const std::string& cwd = ".") {
  std::vector<char*> argv = {const_cast<char*>(kBinary.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execv(kBinary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  Outcome out;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  char buf[4096];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd pfd{pipe_fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
      ::kill(pid, SIGKILL);
      ADD_FAILURE() << "the binary did not end in time";
      break;
    }
    ssize_t n = ::read(pipe_fds[0], buf, sizeof(buf));
    if (n <= 0) break;
    out.err.append(buf, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  out.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return out;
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
    R"({"server":{"http":{"enable":true,"network":"tcp","addr":"127.0.0.1:8000","timeout":"2s"},)"
    R"("grpc":{"network":"tcp","addr":"127.0.0.1:9000","timeout":"2s"}}})";

class StartupTest : public ::testing::Test {
 protected:
  // Writes `content` to `name` under the scratch directory, making its directories.
  std::string Write(const std::string& name, const std::string& content) {
    fs::path p = fs::path(root_.path()) / name;
    fs::create_directories(p.parent_path());
    fsys::testing::WriteFile(p.string(), content);
    return p.string();
  }
  std::string Path(const std::string& name) const { return root_.Join(name); }

  fsys::testing::TempDir root_;
};

TEST_F(StartupTest, HelpPrintsUsageAndEndsWithZero) {
  for (const char* arg : {"-h", "--help", "-help"}) {
    Outcome out = RunBinary({arg, "-conf", "/does/not/matter"});
    EXPECT_EQ(out.status, 0) << arg;
    EXPECT_EQ(out.err, Usage()) << arg;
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

TEST_F(StartupTest, GoodConfigurationEndsWithZero) {
  Write("conf/config.yaml", "server:\n  http:\n    addr: 127.0.0.1:8000\n  grpc: {}\n");
  Write("conf/config.yaml~", "broken: [");
  Write("conf/.config.yaml.swp", "broken: [");
  Write("conf/README", "broken: [");
  Write("conf/sub/config.yaml", "broken: [");
  Outcome out = RunBinary({"-debug", "-conf", Path("conf")});
  EXPECT_EQ(out.status, 0) << out.err;
  for (const char* line :
       {"config loaded: README format: ", "config loaded: config.yaml format: yaml",
        "config loaded: config.yaml~ format: yaml~", "watcher's ctx cancel : context canceled"}) {
    EXPECT_NE(out.err.find(line), std::string::npos) << line << "\n" << out.err;
  }
  EXPECT_EQ(out.err.find("swp"), std::string::npos) << out.err;

  // Without -debug only the watcher's end is logged.
  out = RunBinary({"-conf", Path("conf")});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.err.find("config loaded"), std::string::npos) << out.err;
}

TEST_F(StartupTest, SampleConfigurationStarts) {
  Outcome out = RunBinary({"-conf", std::string(RAVELIN_SOURCE_DIR) + "/configs"});
  EXPECT_EQ(out.status, 0) << out.err;
}

TEST_F(StartupTest, DefaultPathIsTakenFromTheWorkingDirectory) {
  Write("configs/config.json", kGoodJson);
  fs::create_directories(root_.Join("cmd/ravelin"));
  Outcome out = RunBinary({"-debug"}, Path("cmd/ravelin"));
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_NE(out.err.find("config loaded: config.json format: json"), std::string::npos);

  // "true" ends the flags: -conf keeps its default and the run still succeeds.
  out = RunBinary({"-debug", "true", "-conf", Path("missing")}, Path("cmd/ravelin"));
  EXPECT_EQ(out.status, 0) << out.err;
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
  };
  for (const Case& c : cases) {
    Write("conf/config.json", c.json);
    Outcome out = RunBinary({"-conf", Path("conf")});
    EXPECT_EQ(out.status, 2) << c.json;
    size_t last = out.err.rfind('\n', out.err.size() - 2);
    std::string last_line = out.err.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_NE(last_line.find(c.says), std::string::npos) << c.json << "\n" << out.err;
  }
}

}  // namespace
}  // namespace ravelin::e2e
