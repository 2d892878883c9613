#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "pkg/exec/exec.h"
#include "pkg/fsys/errno_text.h"
#include "pkg/fsys/unique_fd.h"

extern char** environ;

namespace ravelin::exec {
namespace {

using fsys::UniqueFd;

// glibc 2.36 declares pidfd_open without C linkage in <sys/pidfd.h>; call it directly.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

struct Child {
  pid_t pid = -1;
  UniqueFd pidfd;   // readable once the child has exited
  UniqueFd output;  // read end of the pipe that holds both stdout and stderr, non-blocking
};

Error SystemError(std::string_view what, int err) {
  return Error(fmt::format("{}: {}", what, fsys::ErrnoText(err)));
}

// Owns the spawn attributes and file actions for the duration of one spawn.
class SpawnSetup {
 public:
  SpawnSetup(int stdin_fd, int output_fd) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_adddup2(&actions_, stdin_fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions_, output_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions_, output_fd, STDERR_FILENO);
    // Our descriptors are close-on-exec already; this also covers those opened by libraries
    // without the flag, such as listening sockets.
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);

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

Result<Child> Spawn(const std::string& path, const std::vector<std::string>& args) {
  const std::string failure = fmt::format("fork/exec {}", path);
  UniqueFd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (devnull.get() < 0) return Fail(SystemError(failure, errno));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Fail(SystemError(failure, errno));
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  Child child;
  {
    SpawnSetup setup(devnull.get(), write_end.get());
    int rc = ::posix_spawn(&child.pid, path.c_str(), setup.actions(), setup.attr(), argv.data(),
                           environ);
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

// Bounds one read pass, so that a program writing without pause cannot keep its own exit
// from being noticed.
constexpr size_t kReadPerWake = 65536;

// Appends what the pipe holds now, at most `limit` bytes. False once the pipe has ended.
bool ReadAvailable(int fd, std::string& out, size_t limit) {
  char buf[16384];
  while (limit > 0) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit));
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      limit -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && errno == EAGAIN;
    }
  }
  return true;
}

// Collects the output until the child has exited, then takes what it left in the pipe. A
// descendant that still holds the pipe is not waited for. Fails only when poll does; the
// child may then still be running.
std::optional<Error> Collect(const Child& child, std::string& out) {
  bool pipe_open = true;
  pollfd fds[2] = {{child.pidfd.get(), POLLIN, 0}, {child.output.get(), POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, pipe_open ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemError("poll", errno);
    if (pipe_open && fds[1].revents != 0) {
      pipe_open = ReadAvailable(child.output.get(), out, kReadPerWake);
    }
    if (fds[0].revents != 0) break;
  }
  // Everything the child wrote is in the pipe by now; a descendant writing on must not
  // keep this loop going.
  int pending = 0;
  if (pipe_open && ::ioctl(child.output.get(), FIONREAD, &pending) == 0 && pending > 0) {
    ReadAvailable(child.output.get(), out, static_cast<size_t>(pending));
  }
  return std::nullopt;
}

std::optional<Error> StatusError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return Error(fmt::format("exit status {}", WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    const char* desc = sigdescr_np(WTERMSIG(status));
    std::string name = desc != nullptr ? desc : fmt::format("signal {}", WTERMSIG(status));
    if (!name.empty())
      name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    if (WCOREDUMP(status)) name += " (core dumped)";
    return Error("signal: " + name);
  }
  return Error(fmt::format("unexpected wait status {}", status));
}

}  // namespace

Output CombinedOutput(const Context& ctx, const std::string& path,
                      const std::vector<std::string>& args) {
  if (auto err = ctx.Err()) return {"", *err};
  Result<Child> child = Spawn(path, args);
  if (!child) return {"", child.error()};

  Output result;
  std::optional<Error> collect_error;
  {
    const pid_t group = child->pid;
    DoneCallback kill_group = ctx.OnDone([group] { ::kill(-group, SIGKILL); });
    collect_error = Collect(*child, result.combined);
  }  // The callback is gone before the reap, so it can never signal a reused id.
  // Nothing watches the context any more: a child left running would hold the reap forever.
  // It is not reaped yet, so its id still names its group.
  if (collect_error) ::kill(-child->pid, SIGKILL);
  int status = 0;
  while (::waitpid(child->pid, &status, 0) < 0) {
    if (errno != EINTR) return {std::move(result.combined), SystemError("wait", errno)};
  }
  result.error = collect_error ? std::move(collect_error) : StatusError(status);
  return result;
}

}  // namespace ravelin::exec
