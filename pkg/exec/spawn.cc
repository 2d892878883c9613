#include "pkg/exec/spawn.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "pkg/fsys/errno_text.h"

extern char** environ;

namespace ravelin::exec::internal {
namespace {

using fsys::UniqueFd;

// glibc 2.36 declares pidfd_open without C linkage in <sys/pidfd.h>; call it directly.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Owns the spawn attributes and file actions for the duration of one spawn.
class SpawnSetup {
 public:
  SpawnSetup(int stdin_fd, int output_fd, const std::string& dir) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_adddup2(&actions_, stdin_fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions_, output_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions_, output_fd, STDERR_FILENO);
    // Our descriptors are close-on-exec already; this also covers those opened by libraries
    // without the flag, such as listening sockets.
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions_, dir.c_str());

    posix_spawnattr_init(&attr_);
    // A group of its own, so that a kill reaches the program's descendants too; signal
    // dispositions and mask as a fresh process has them, whatever the agent blocks.
    posix_spawnattr_setflags(
        &attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr_, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr_, &all);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// argv or envp as exec takes them: pointers into `strings`, then a null.
std::vector<char*> NullTerminated(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

Error SystemError(std::string_view what, int err) {
  return Error(fmt::format("{}: {}", what, fsys::ErrnoText(err)));
}

Result<Child> Spawn(const std::string& path, const std::vector<std::string>& args,
                    const StartOptions& options) {
  const std::string failure = fmt::format("fork/exec {}", path);
  UniqueFd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (devnull.get() < 0) return Fail(SystemError(failure, errno));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Fail(SystemError(failure, errno));
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);

  std::vector<std::string> argv_strings;
  argv_strings.reserve(args.size() + 1);
  argv_strings.push_back(path);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv = NullTerminated(argv_strings);
  std::vector<char*> envp;
  if (options.env) envp = NullTerminated(*options.env);

  Child child;
  {
    SpawnSetup setup(devnull.get(), write_end.get(), options.dir);
    int rc = ::posix_spawn(&child.pid, path.c_str(), setup.actions(), setup.attr(), argv.data(),
                           options.env ? envp.data() : environ);
    if (rc != 0) return Fail(SystemError(failure, rc));
  }
  // Only the child may hold the write end, or the pipe would never report its end.
  write_end.Reset(-1);
  child.output = std::move(read_end);
  ::fcntl(child.output.get(), F_SETFL, ::fcntl(child.output.get(), F_GETFL) | O_NONBLOCK);
  child.pidfd.Reset(PidfdOpen(child.pid));
  if (child.pidfd.get() < 0) {
    int err = errno;
    ::kill(-child.pid, SIGKILL);
    while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Fail(SystemError(fmt::format("pidfd_open {}", child.pid), err));
  }
  return child;
}

ExitState ExitStateOf(int wait_status) {
  ExitState state;
  if (WIFEXITED(wait_status)) {
    state.code = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    state.signal = WTERMSIG(wait_status);
    state.core_dumped = WCOREDUMP(wait_status);
  }
  return state;
}

}  // namespace ravelin::exec::internal

namespace ravelin::exec {

std::optional<Error> ExitState::Err() const {
  if (code == 0) return std::nullopt;
  if (code > 0) return Error(fmt::format("exit status {}", code));
  const char* desc = sigdescr_np(signal);
  std::string name = desc != nullptr ? desc : fmt::format("signal {}", signal);
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  if (core_dumped) name += " (core dumped)";
  return Error("signal: " + name);
}

}  // namespace ravelin::exec
