/*
 * Runs a started program behind a handle. Spawning hands over its id, a pidfd and the read end of
 * its output pipe; the handle reads lines, sends signals, waits, and kills the program if dropped
 * before it is reaped. Reading and waiting share one helper that polls a descriptor together with
 * the context's end. The cached exit state marks the child as reaped, after which its id is no
 * longer used to kill or wait.
 */
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "pkg/exec/exec.h"
#include "pkg/exec/spawn.h"

namespace ravelin::exec {
namespace {

using fsys::UniqueFd;
using internal::SystemError;

// Waits until `fd` is readable or `ctx` ends (its error then).
Result<void> AwaitReadable(const Context& ctx, int fd) {
  if (auto err = ctx.Err()) return Fail(*err);
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return Fail(SystemError("eventfd", errno));
  // Declared after `wake`, so it is destroyed first, while the eventfd it writes to is still open.
  DoneCallback on_done = ctx.OnDone([w = wake.get()] {
    const uint64_t one = 1;
    (void)!::write(w, &one, sizeof one);  // cannot fail: the counter is far from full
  });
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake.get(), POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(SystemError("poll", errno));
    // Hang-up counts too, so the caller goes on to read the end of output. `fd` wins when both are
    // ready.
    if (fds[0].revents != 0) return {};
    return Fail(*ctx.Err());
  }
}

}  // namespace

Result<Process> Start(const std::string& path, const std::vector<std::string>& args,
                      const StartOptions& options) {
  auto child = internal::Spawn(path, args, options);
  if (!child) return Fail(child.error());
  return Process(child->pid, std::move(child->pidfd), std::move(child->output));
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      output_(std::move(other.output_)),
      pending_(std::move(other.pending_)),
      output_ended_(other.output_ended_),
      state_(other.state_) {}

Process::~Process() {
  // A moved-from handle holds -1, and a reaped id may be in use again; neither may be killed.
  if (pid_ <= 0 || state_) return;
  // Not reaped, so the id still names the program and its group. A program that moved to
  // another group is reached through its pidfd.
  ::kill(-pid_, SIGKILL);
  (void)::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

Result<std::optional<std::string>> Process::ReadLine(const Context& ctx) {
  // Buffered lines go out before the context is looked at. After a read of "a\nb", "a" is returned
  // and "b" stays in `pending_`, even when a later call gives up.
  for (;;) {
    if (size_t nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return std::optional<std::string>(std::move(line));
    }
    if (output_ended_) {
      if (pending_.empty()) return std::optional<std::string>();
      return std::optional<std::string>(std::exchange(pending_, {}));
    }
    if (auto ready = AwaitReadable(ctx, output_.get()); !ready) return Fail(ready.error());
    char buf[4096];
    ssize_t n = ::read(output_.get(), buf, sizeof buf);
    if (n > 0) {
      pending_.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      output_ended_ = true;
    } else if (errno != EINTR && errno != EAGAIN) {
      return Fail(SystemError("read", errno));
    }
  }
}

Result<void> Process::Signal(int sig) {
  if (::syscall(SYS_pidfd_send_signal, pidfd_.get(), sig, nullptr, 0) != 0) {
    return Fail(SystemError(fmt::format("signal {}", pid_), errno));
  }
  return {};
}

Result<ExitState> Process::Wait(const Context& ctx) {
  if (state_) return *state_;
  // A readable pidfd means the program has exited, so the waitpid below does not block past the
  // context.
  if (auto ended = AwaitReadable(ctx, pidfd_.get()); !ended) return Fail(ended.error());
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return Fail(SystemError("wait", errno));
  }
  state_ = internal::ExitStateOf(status);
  return *state_;
}

}  // namespace ravelin::exec
