#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "pkg/exec/exec.h"
#include "pkg/exec/spawn.h"

namespace ravelin::exec {
namespace {

using internal::Child;
using internal::SystemError;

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

}  // namespace

Output CombinedOutput(const Context& ctx, const std::string& path,
                      const std::vector<std::string>& args) {
  if (auto err = ctx.Err()) return {"", *err};
  Result<Child> child = internal::Spawn(path, args, {});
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
  result.error = collect_error ? std::move(collect_error) : internal::ExitStateOf(status).Err();
  return result;
}

}  // namespace ravelin::exec
