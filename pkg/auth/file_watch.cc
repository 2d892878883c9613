#include "pkg/auth/file_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>

#include "pkg/fsys/errno_text.h"

namespace ravelin::auth {
namespace {

constexpr uint32_t kFileMask = IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
// In the directory only the path's coming back matters.
constexpr uint32_t kParentMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;
// A file that never stops changing is still reported, a second after its first change.
constexpr int kMaxSettleRounds = 20;

}  // namespace

FileWatch::FileWatch(std::string path, fsys::UniqueFd inotify, fsys::UniqueFd stop)
    : path_(std::move(path)), inotify_(std::move(inotify)), stop_(std::move(stop)) {}

Result<std::unique_ptr<FileWatch>> FileWatch::New(const std::string& path) {
  fsys::UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (inotify.get() < 0) return Fail(fsys::PathError("inotify_init1", path, errno));
  fsys::UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stop.get() < 0) return Fail(fsys::PathError("eventfd", path, errno));
  std::unique_ptr<FileWatch> w(new FileWatch(path, std::move(inotify), std::move(stop)));
  if (auto r = w->Start(); !r) return Fail(r.error());
  return w;
}

Result<void> FileWatch::Start() {
  path_wd_ = ::inotify_add_watch(inotify_.get(), path_.c_str(), kFileMask);
  if (path_wd_ < 0) return Fail(fsys::PathError("watch", path_, errno));
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path_, ec).lexically_normal();
  if (ec) return Fail(fsys::PathError("watch", path_, ec.value()));
  base_ = abs.filename().string();
  parent_wd_ = ::inotify_add_watch(inotify_.get(), abs.parent_path().c_str(), kParentMask);
  if (parent_wd_ < 0) return Fail(fsys::PathError("watch", abs.parent_path().string(), errno));
  return {};
}

Result<bool> FileWatch::Wait() {
  for (;;) {
    bool events = false;
    auto live = Poll(-1, &events);
    if (!live || !*live) return live;
    auto changed = ReadEvents();
    if (!changed) return Fail(changed.error());
    if (!*changed) continue;
    for (int round = 0; round < kMaxSettleRounds; ++round) {
      live = Poll(static_cast<int>(kSettle.count()), &events);
      if (!live || !*live) return live;
      if (!events) break;
      if (auto more = ReadEvents(); !more) return Fail(more.error());
    }
    return true;
  }
}

void FileWatch::Stop() {
  const uint64_t one = 1;
  (void)!::write(stop_.get(), &one, sizeof one);  // cannot fail: the counter is far from full
}

Result<bool> FileWatch::Poll(int timeout_ms, bool* events) {
  pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
  int n;
  while ((n = ::poll(fds, 2, timeout_ms)) < 0) {
    if (errno != EINTR) return Fail(fsys::PathError("poll", path_, errno));
  }
  if (fds[1].revents != 0) return false;
  *events = n > 0;
  return true;
}

Result<bool> FileWatch::ReadEvents() {
  alignas(inotify_event) char buf[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
  bool changed = false;
  for (;;) {
    ssize_t n = ::read(inotify_.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return changed;
      return Fail(fsys::PathError("read", "inotify", errno));
    }
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        changed = true;
      } else if (ev->wd == parent_wd_) {
        if (ev->len == 0 || base_ != ev->name) continue;
        Rewatch();
        changed = true;
      } else if (ev->wd == path_wd_) {
        if (ev->mask & (IN_IGNORED | IN_MOVE_SELF)) Rewatch();
        changed = true;
      }
    }
  }
}

void FileWatch::Rewatch() {
  int wd = ::inotify_add_watch(inotify_.get(), path_.c_str(), kFileMask);
  if (path_wd_ >= 0 && path_wd_ != wd) ::inotify_rm_watch(inotify_.get(), path_wd_);
  path_wd_ = wd;
}

}  // namespace ravelin::auth
