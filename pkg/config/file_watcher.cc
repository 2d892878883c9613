#include "pkg/config/file_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <utility>

#include "pkg/config/file_item.h"
#include "pkg/context/context.h"
#include "pkg/fsys/errno_text.h"
#include "pkg/fsys/unique_fd.h"

namespace ravelin::config {
namespace {

constexpr uint32_t kPathMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_DELETE | IN_DELETE_SELF |
                               IN_MOVE_SELF | IN_MOVED_FROM | IN_MOVED_TO;
// In the parent directory only the path's coming back matters.
constexpr uint32_t kParentMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

class FileWatcher final : public Watcher {
 public:
  FileWatcher(std::string path, fsys::UniqueFd inotify, fsys::UniqueFd stop)
      : path_(std::move(path)), inotify_(std::move(inotify)), stop_(std::move(stop)) {}

  Result<void> Start() {
    path_wd_ = ::inotify_add_watch(inotify_.get(), path_.c_str(), kPathMask);
    if (path_wd_ < 0) return Fail(fsys::PathError("watch", path_, errno));
    // The overload that reports: the other throws when the working directory cannot be
    // named (removed, or deeper than a path may be long).
    std::error_code ec;
    auto abs = std::filesystem::absolute(path_, ec).lexically_normal();
    if (ec) return Fail(fsys::PathError("watch", path_, ec.value()));
    if (!abs.has_filename()) abs = abs.parent_path();
    base_ = abs.filename().string();
    // Without the parent's watch the path is still followed until it disappears.
    if (!base_.empty()) {
      parent_wd_ = ::inotify_add_watch(inotify_.get(), abs.parent_path().c_str(), kParentMask);
    }
    return {};
  }

  Result<std::vector<KeyValue>> Next() override {
    while (true) {
      if (stopped_) return Fail(ErrCanceled());
      if (pending_.empty()) {
        if (auto r = WaitForEvents(); !r) return Fail(r.error());
        continue;
      }
      Event e = std::move(pending_.front());
      pending_.pop_front();
      if (auto out = Handle(e)) return std::move(*out);
    }
  }

  Result<void> Stop() override {
    stopped_ = true;
    const uint64_t one = 1;
    if (::write(stop_.get(), &one, sizeof(one)) < 0)
      return Fail(fsys::PathError("write", "eventfd", errno));
    return {};
  }

 private:
  struct Event {
    int wd;
    uint32_t mask;
    std::string name;
  };

  Result<void> WaitForEvents() {
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
      if (errno != EINTR) return Fail(fsys::PathError("poll", path_, errno));
    }
    if (fds[1].revents != 0) return Fail(ErrCanceled());
    alignas(inotify_event) char buf[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
    ssize_t n = ::read(inotify_.get(), buf, sizeof(buf));
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return {};
      return Fail(fsys::PathError("read", "inotify", errno));
    }
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      pending_.push_back({ev->wd, ev->mask, ev->len > 0 ? std::string(ev->name) : std::string()});
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
    return {};
  }

  // The items to report for one event, an error, or nothing when the event does not
  // concern the path.
  std::optional<Result<std::vector<KeyValue>>> Handle(const Event& e) {
    if (e.mask & IN_Q_OVERFLOW) return Fail("inotify: event queue overflow");
    if (e.wd == parent_wd_) {
      if (e.name != base_) return std::nullopt;
      Rewatch();
      return ReadChanged("");
    }
    if (e.wd != path_wd_) return std::nullopt;  // a watch dropped by Rewatch
    if (e.mask & IN_IGNORED) {
      path_wd_ = -1;
      Rewatch();
      return std::nullopt;
    }
    if (e.mask & IN_MOVE_SELF) Rewatch();
    return ReadChanged(e.name);
  }

  // Watches whatever the path names now, dropping the watch of a file that is no longer
  // there.
  void Rewatch() {
    int wd = ::inotify_add_watch(inotify_.get(), path_.c_str(), kPathMask);
    if (path_wd_ >= 0 && path_wd_ != wd) ::inotify_rm_watch(inotify_.get(), path_wd_);
    path_wd_ = wd;
  }

  // Reads the file that a change of the entry `name` (empty: the path itself) concerns.
  std::optional<Result<std::vector<KeyValue>>> ReadChanged(const std::string& name) {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return Fail(fsys::PathError("stat", path_, errno));
    std::string file = path_;
    if (S_ISDIR(st.st_mode)) {
      if (name.empty()) return std::nullopt;
      file += "/" + name;
    }
    auto item = ReadItem(file);
    if (!item) return Fail(item.error());
    return std::vector<KeyValue>{std::move(*item)};
  }

  const std::string path_;
  const fsys::UniqueFd inotify_;
  const fsys::UniqueFd stop_;
  std::atomic<bool> stopped_{false};
  std::string base_;
  int path_wd_ = -1;
  int parent_wd_ = -1;
  std::deque<Event> pending_;
};

}  // namespace

Result<std::unique_ptr<Watcher>> NewFileWatcher(const std::string& path) {
  fsys::UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (inotify.get() < 0) return Fail(fsys::PathError("inotify_init1", path, errno));
  fsys::UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stop.get() < 0) return Fail(fsys::PathError("eventfd", path, errno));
  auto watcher = std::make_unique<FileWatcher>(path, std::move(inotify), std::move(stop));
  if (auto r = watcher->Start(); !r) return Fail(r.error());
  return std::unique_ptr<Watcher>(std::move(watcher));
}

}  // namespace ravelin::config
