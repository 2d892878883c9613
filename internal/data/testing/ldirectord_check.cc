#include "internal/data/testing/ldirectord_check.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/fsys/testing/temp_dir.h"

extern char** environ;

namespace ravelin::data::testing {
namespace {

constexpr char kUnshare[] = "/usr/bin/unshare";

struct Run {
  int status = -1;  // as from waitpid
  std::string output;
  std::string error;  // why it could not be run at all
};

// Runs argv[0] with stdin from /dev/null and stdout and stderr together into one pipe.
Run RunCaptured(const std::vector<std::string>& args) {
  Run run;
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) {
    run.error = fmt::format("pipe: {}", std::strerror(errno));
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int err = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipefd[1]);
  if (err != 0) {
    ::close(pipefd[0]);
    run.error = fmt::format("cannot start {}: {}", args[0], std::strerror(err));
    return run;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(pipefd[0], buf, sizeof buf);
    if (n > 0) {
      run.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipefd[0]);
  while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
  }
  return run;
}

bool ExitedZero(const Run& run) {
  return run.error.empty() && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

// Whether ldirectord can be kept off the network (needs the right to make a namespace).
bool CanUnshareNetwork() {
  static const bool can = ExitedZero(RunCaptured({kUnshare, "-n", "/bin/true"}));
  return can;
}

std::string Numbered(std::string_view text) {
  std::string out;
  int line = 1;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out += fmt::format("{:4}| {}\n", line++, text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

::testing::AssertionResult LdirectordAccepts(std::string_view config_text) {
  if (::access(kLdirectordPath, X_OK) != 0) {
    return ::testing::AssertionFailure()
           << kLdirectordPath << " is missing: install the Debian package ldirectord "
           << "(scripts/install-deps.sh does)";
  }
  fsys::testing::TempDir dir;
  // The directory's random suffix makes the copy's name, and so ldirectord's pid-file
  // name, unique.
  const std::string copy =
      dir.Join("ravelin-check-" + dir.path().substr(dir.path().rfind('-') + 1) + ".cf");
  fsys::testing::WriteFile(copy, std::string(config_text));

  std::vector<std::string> args;
  if (CanUnshareNetwork()) args = {kUnshare, "-n"};
  for (const char* a : {kLdirectordPath, "-d", copy.c_str(), "stop"}) args.emplace_back(a);
  const Run run = RunCaptured(args);
  if (ExitedZero(run)) return ::testing::AssertionSuccess();

  auto failure = ::testing::AssertionFailure();
  if (!run.error.empty()) {
    failure << run.error;
  } else if (WIFEXITED(run.status)) {
    failure << "ldirectord refused the file (exit status " << WEXITSTATUS(run.status) << ")";
  } else {
    failure << "ldirectord ended abnormally (wait status " << run.status << ")";
  }
  return failure << "\n--- output ---\n" << run.output << "--- file ---\n" << Numbered(config_text);
}

::testing::AssertionResult LdirectordAcceptsFile(const std::string& path) {
  if (::access(path.c_str(), R_OK) != 0) {
    return ::testing::AssertionFailure() << "cannot read " << path << ": " << std::strerror(errno);
  }
  return LdirectordAccepts(fsys::testing::ReadFile(path));
}

}  // namespace ravelin::data::testing
