// Runs the built binary the way an operator does and checks what it writes to standard
// error and how it ends.

#include <gtest/gtest.h>
#include <unistd.h>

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

namespace ravelin::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kBinary = RAVELIN_BINARY;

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

TEST_F(StartupTest, HostNamesUpToTheLongestAreTheServiceId) {
  // A UTS namespace of its own lets the run have any host name without touching the machine's.
  if (::geteuid() != 0 || RunProgram("/usr/bin/unshare", {"--uts", "true"}).status != 0) {
    GTEST_SKIP() << "needs root and UTS namespaces";
  }
  Write("conf/config.json", kGoodJson);
  const std::string as_host = "printf %s \"$0\" >/proc/sys/kernel/hostname && exec \"$@\"";
  for (size_t length : {1, 63, 64}) {
    const std::string name(length, 'h');
    const std::vector<std::string> args = {"--uts", "/bin/sh", "-c",    as_host,
                                           name,    kBinary,   "-conf", Path("conf")};
    Outcome out = RunProgram("/usr/bin/unshare", args);
    EXPECT_EQ(out.status, 0) << out.err;
    const std::string id = "\"service.id\": \"" + name + "\"";
    EXPECT_NE(out.err.find(id), std::string::npos) << length << "\n" << out.err;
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
