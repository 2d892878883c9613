#include "pkg/fsys/write_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/fsys/errno_text.h"
#include "pkg/fsys/unique_fd.h"

namespace ravelin::fsys {
namespace {

constexpr mode_t kNewFileMode = 0644;
// The kernel's own limit on links followed while resolving one path.
constexpr int kMaxLinkHops = 40;
constexpr int kTempNameAttempts = 100;
constexpr int kDirHandle = O_PATH | O_DIRECTORY;

// The directory part of `path` including its final slash; empty for a bare name.
std::string_view DirPrefix(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// The final element of `path`.
std::string_view BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The file that a write to the caller's path ends up in: the directory that holds it, open,
// and its name there. Every later step works in that directory through the handle, so the
// hidden file is made, renamed and removed in the one directory that was found.
struct Target {
  UniqueFd dir;
  std::string name;
  std::string path;                  // where the links led, as text: "DIR/NAME", for messages
  std::optional<FileInfo> existing;  // the file at the name; empty when there is none
  UniqueFd file;                     // that file, open for writing
};

// Opens the directory named by `dir_text` (the working directory when empty) in `at`.
int OpenDir(FileSystem& fs, int at, std::string_view dir_text, UniqueFd& out) {
  int fd = -1;
  const std::string name = dir_text.empty() ? "." : std::string(dir_text);
  if (const int err = fs.OpenAt(at, name, kDirHandle, 0, fd); err != 0) return err;
  out.Reset(fd);
  return 0;
}

// Whether the kernel would have refused to follow the link `link` in `dir` for us: a link
// in a sticky directory that anyone may write, owned neither by us nor by the directory's
// owner (fs.protected_symlinks).
bool RefusedLink(FileSystem& fs, int dir, const FileInfo& link) {
  if (link.uid == ::geteuid()) return false;
  FileInfo parent;
  if (fs.Fstat(dir, parent) != 0) return true;
  if ((parent.mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return false;
  return parent.uid != link.uid && fs.ProtectsSymlinks();
}

// Moves `target` to where the link at its name leads; the link itself is the open `node`.
Result<void> FollowLink(FileSystem& fs, const std::string& path, int node, const FileInfo& info,
                        Target& target) {
  if (RefusedLink(fs, target.dir.get(), info)) return Fail(PathError("open", path, EACCES));
  std::string link;
  if (const int err = fs.ReadlinkAt(node, "", link); err != 0) {
    return Fail(PathError("open", path, err));
  }
  if (link.empty()) return Fail(PathError("open", path, ENOENT));
  const bool absolute = link.starts_with('/');
  UniqueFd dir;
  if (const int err = OpenDir(fs, absolute ? kWorkingDir : target.dir.get(), DirPrefix(link), dir);
      err != 0) {
    return Fail(PathError("open", path, err));
  }
  target.dir = std::move(dir);
  target.name = std::string(BaseName(link));
  target.path = absolute ? link : std::string(DirPrefix(target.path)) + link;
  return {};
}

// Finds the file that `path` names. The directories on the way are resolved by the kernel
// in one call, links included; a link at the final name is followed here, from the handle
// of its own directory, because the write needs the directory that holds the file it
// replaces. What is at the name is looked at through a handle that opens nothing (O_PATH),
// so a device or a FIFO is never opened, and only a regular file is then opened for
// writing, without following links and without waiting (the name may have changed since).
Result<Target> Locate(FileSystem& fs, const std::string& path, const AllowedPaths* allowed) {
  if (allowed != nullptr && !allowed->Names(path)) return Fail(NotAllowed(path));
  // As open(2) would fail: the C string would end at the NUL, and the kernel takes no path
  // of PATH_MAX bytes or more.
  if (path.find('\0') != std::string::npos) return Fail(PathError("open", path, EINVAL));
  if (path.size() >= PATH_MAX) return Fail(PathError("open", path, ENAMETOOLONG));
  Target target;
  target.name = std::string(BaseName(path));
  target.path = path;
  if (const int err = OpenDir(fs, kWorkingDir, DirPrefix(path), target.dir); err != 0) {
    return Fail(PathError("open", path, err));
  }
  // Each turn past the first follows a link or looks again after the name changed.
  for (int turn = 0;; ++turn) {
    if (turn > kMaxLinkHops) return Fail(PathError("open", path, ELOOP));
    // "DIR/" names a directory, which cannot be written.
    if (target.name.empty()) return Fail(PathError("open", path, EISDIR));
    // Where the path, or the link at its name, leads now: the directory is held open, so
    // what is checked is what is written.
    if (allowed != nullptr && !allowed->Holds(fs, target.dir.get(), target.name)) {
      return Fail(NotAllowed(path));
    }
    int fd = -1;
    int err = fs.OpenAt(target.dir.get(), target.name, O_PATH | O_NOFOLLOW, 0, fd);
    if (err == ENOENT) return target;
    if (err != 0) return Fail(PathError("open", path, err));
    const UniqueFd node(fd);
    FileInfo info;
    if (err = fs.Fstat(node.get(), info); err != 0) return Fail(PathError("stat", path, err));
    if (S_ISLNK(info.mode)) {
      if (auto moved = FollowLink(fs, path, node.get(), info, target); !moved) {
        return Fail(moved.error());
      }
      continue;
    }
    if (!S_ISREG(info.mode)) return Fail(NotRegularFile(path, info.mode));
    // Writing in place needs write permission on the file itself; keep asking for it, so a
    // file that may not be written is not replaced either.
    err = fs.OpenAt(target.dir.get(), target.name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK, 0, fd);
    // Replaced by a link, removed, or a FIFO without a reader since: look again.
    if (err == ELOOP || err == ENOENT || err == ENXIO) continue;
    if (err != 0) return Fail(PathError("open", path, err));
    target.file.Reset(fd);
    if (err = fs.Fstat(fd, info); err != 0) return Fail(PathError("stat", path, err));
    if (!S_ISREG(info.mode)) return Fail(NotRegularFile(path, info.mode));
    target.existing = info;
    return target;
  }
}

// Rewrites the file itself: the one opened for writing, or one created now with 0644 less
// the mask, truncated and written.
Result<void> WriteInPlace(FileSystem& fs, Target& target, const std::string& path,
                          std::string_view data) {
  int fd = target.file.Release();
  if (fd < 0) {
    if (const int err = fs.OpenAt(target.dir.get(), target.name,
                                  O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, kNewFileMode, fd);
        err != 0) {
      return Fail(PathError("open", path, err));
    }
    FileInfo info;
    if (fs.Fstat(fd, info) == 0 && !S_ISREG(info.mode)) {
      fs.Close(fd);
      return Fail(NotRegularFile(path, info.mode));
    }
  }
  int err = fs.Ftruncate(fd, 0);
  const char* op = "truncate";
  if (err == 0) {
    err = fs.WriteAll(fd, data);
    op = "write";
  }
  const int cerr = fs.Close(fd);
  if (err != 0) return Fail(PathError(op, path, err));
  if (cerr != 0) return Fail(PathError("close", path, cerr));
  return {};
}

// ".BASE.PID.tmpHEX": the id of the writing process lets a later write tell a file that a
// killed write left behind from one still being written.
std::string TempName(std::string_view base) {
  static std::atomic<uint64_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format(".{}.{}.tmp{:x}{:x}", base, ::getpid(), rng(), counter++);
}

// The process id in `name` when it is a name that TempName gives to a target called `base`.
std::optional<pid_t> TempOwner(std::string_view name, std::string_view base) {
  const std::string prefix = fmt::format(".{}.", base);
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  if (name.empty() || name[0] < '1' || name[0] > '9') return std::nullopt;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc()) return std::nullopt;
  std::string_view rest = name.substr(static_cast<size_t>(end - name.data()));
  constexpr std::string_view kTmp = ".tmp";
  if (!rest.starts_with(kTmp) || rest.size() == kTmp.size()) return std::nullopt;
  rest.remove_prefix(kTmp.size());
  if (rest.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
  return pid;
}

bool ProcessGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Errors from creating the hidden file that mean "not allowed here" rather than "broken":
// the plain in-place write may still be allowed.
bool MayWriteInPlace(int err) {
  return err == EACCES || err == EPERM || err == EROFS || err == ENAMETOOLONG;
}

// A hidden file beside the target, in the target's directory, locked until it has been
// renamed into place or removed again.
class TempFile {
 public:
  TempFile(FileSystem& fs, const Target& target) : fs_(fs), target_(target) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { Discard(); }

  // Creates it with `mode`; returns 0 or the errno of the failed open.
  int Create(mode_t mode) {
    int err = 0;
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
      std::string name = TempName(target_.name);
      err = fs_.OpenAt(dir(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode, fd_);
      if (err == EEXIST) continue;
      if (err != 0) break;
      name_ = std::move(name);
      if (Lock()) return 0;
      Discard();
      err = EWOULDBLOCK;
    }
    return err;
  }

  int fd() const { return fd_; }
  // Its path, for messages.
  std::string path() const { return std::string(DirPrefix(target_.path)) + name_; }

  // Closes the written descriptor; the lock stays.
  int Close() {
    const int err = fs_.Close(fd_);
    fd_ = -1;
    return err;
  }
  int RenameOverTarget() {
    const int err = fs_.RenameAt(dir(), name_, target_.name);
    if (err == 0) name_.clear();
    return err;
  }

 private:
  int dir() const { return target_.dir.get(); }

  // Locks the file for RemoveAbandoned through a descriptor of its own, which outlasts Close
  // and so covers the rename too. False when a cleanup, which judged the file abandoned
  // because the id in its name is nobody's in its PID namespace, got to it first: it holds
  // the lock, or has removed the file already. Where the file cannot be locked, nobody else
  // can lock it either, and the id in the name keeps cleanups of this PID namespace away.
  bool Lock() {
    if (const int err = fs_.OpenAt(dir(), name_, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0, lock_fd_);
        err != 0) {
      lock_fd_ = -1;
      return err != ENOENT;
    }
    if (fs_.TryLock(lock_fd_) == EWOULDBLOCK) return false;
    FileInfo info;
    return fs_.Fstat(lock_fd_, info) != 0 || info.nlink > 0;
  }

  // Closes both descriptors and removes the file unless it has been renamed, the lock last.
  void Discard() {
    if (fd_ >= 0) fs_.Close(fd_);
    fd_ = -1;
    if (!name_.empty()) fs_.UnlinkAt(dir(), name_);
    name_.clear();
    if (lock_fd_ >= 0) fs_.Close(lock_fd_);
    lock_fd_ = -1;
  }

  FileSystem& fs_;
  const Target& target_;
  int fd_ = -1;
  int lock_fd_ = -1;
  std::string name_;
};

// Gives the hidden file exactly the extended attributes of the file it replaces, `old`, and
// with them its POSIX ACLs and security labels: those of the old file, and none that the new
// one got from its directory's default ACL. False where that cannot be done.
bool CarryXattrs(FileSystem& fs, int old, int fd) {
  std::vector<std::string> names;
  if (const int err = fs.ListXattrs(old, names); err != 0 && err != ENOTSUP) return false;
  std::vector<std::string> present;
  if (const int err = fs.ListXattrs(fd, present); err != 0 && err != ENOTSUP) return false;
  for (const std::string& name : present) {
    if (std::find(names.begin(), names.end(), name) == names.end() &&
        fs.RemoveXattr(fd, name) != 0) {
      return false;
    }
  }
  for (const std::string& name : names) {
    std::string value;
    const int err = fs.GetXattr(old, name, value);
    if (err == ENODATA) continue;  // removed since it was listed
    if (err != 0 || fs.SetXattr(fd, name, value) != 0) return false;
  }
  return true;
}

enum class Carried { kYes, kNo };

// Gives the hidden file the owner, permission bits and extended attributes of the file it
// replaces. kNo where the owner or the attributes cannot be carried over, which only the
// in-place write keeps.
Result<Carried> CarryOver(FileSystem& fs, int fd, const Target& target, const std::string& path) {
  const FileInfo& old = *target.existing;
  FileInfo now;
  if (const int err = fs.Fstat(fd, now); err != 0) return Fail(PathError("stat", path, err));
  if (now.uid != old.uid || now.gid != old.gid) {
    // Before chmod: a change of owner clears set-id bits.
    const int err = fs.Fchown(fd, old.uid, old.gid);
    if (err == EPERM) return Carried::kNo;
    if (err != 0) return Fail(PathError("chown", path, err));
  }
  if (const int err = fs.Fchmod(fd, old.mode & 07777); err != 0) {
    return Fail(PathError("chmod", path, err));
  }
  // After the change of owner, which clears file capabilities; an ACL set here agrees with
  // the bits just given, as it did on the old file.
  if (!CarryXattrs(fs, target.file.get(), fd)) return Carried::kNo;
  return Carried::kYes;
}

// The directory that holds `target`, named without a trailing slash.
std::string DirOf(const std::string& target) {
  std::string_view dir = DirPrefix(target);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  return dir.empty() ? "." : std::string(dir);
}

// Makes the rename itself durable.
std::optional<Error> SyncDir(FileSystem& fs, const Target& target) {
  const std::string dir = DirOf(target.path);
  int fd = -1;
  if (const int err = fs.OpenAt(target.dir.get(), ".", O_RDONLY | O_DIRECTORY, 0, fd); err != 0) {
    return PathError("open", dir, err);
  }
  const int err = fs.Fsync(fd);
  fs.Close(fd);
  if (err != 0) return PathError("sync", dir, err);
  return std::nullopt;
}

// Removes the hidden files that earlier writes of the target left behind because their
// process died (killed or crashed mid-write). A file stays while the process named in it
// lives (or its id has been given to another), and while anyone holds its lock, which also
// covers a writer whose id means something else here: one in another PID namespace. A
// failure only leaves files behind.
void RemoveAbandoned(FileSystem& fs, const Target& target) {
  const int dir = target.dir.get();
  std::vector<std::string> names;
  if (fs.ReadDir(dir, names) != 0) return;
  for (const std::string& name : names) {
    const std::optional<pid_t> owner = TempOwner(name, target.name);
    if (!owner || !ProcessGone(*owner)) continue;
    int fd = -1;
    if (fs.OpenAt(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0, fd) != 0) continue;
    FileInfo info;
    if (fs.Fstat(fd, info) == 0 && S_ISREG(info.mode) && fs.TryLock(fd) == 0) {
      fs.UnlinkAt(dir, name);
    }
    fs.Close(fd);
  }
}

// Writes the new text to a hidden file and renames it over the target. Gives nothing, with
// nothing changed, where only an in-place write can do.
Result<std::optional<Written>> Replace(FileSystem& fs, const std::string& path,
                                       const Target& target, std::string_view data) {
  // Before the new file: what a killed write left may be what keeps the new text from fitting.
  RemoveAbandoned(fs, target);
  TempFile temp(fs, target);
  // A replacement starts private and gets the old file's bits once it has its owner.
  if (const int err = temp.Create(target.existing ? 0600 : kNewFileMode); err != 0) {
    if (MayWriteInPlace(err)) return std::nullopt;
    return Fail(PathError("open", path, err));
  }
  if (target.existing) {
    auto carried = CarryOver(fs, temp.fd(), target, path);
    if (!carried) return Fail(carried.error());
    if (*carried == Carried::kNo) return std::nullopt;
  }
  if (const int err = fs.WriteAll(temp.fd(), data); err != 0) {
    return Fail(PathError("write", path, err));
  }
  if (const int err = fs.Fsync(temp.fd()); err != 0) return Fail(PathError("sync", path, err));
  if (const int err = temp.Close(); err != 0) return Fail(PathError("close", path, err));
  if (const int err = temp.RenameOverTarget(); err != 0) {
    // A target that is a mount point, such as a file bind-mounted into a container, cannot
    // be replaced, while writing it in place works.
    if (err == EBUSY || err == EXDEV) return std::nullopt;
    return Fail(fmt::format("rename {} {}: {}", temp.path(), target.path, ErrnoText(err)));
  }
  return Written{SyncDir(fs, target)};
}

}  // namespace

Result<Written> WriteFileAtomic(FileSystem& fs, const std::string& path, std::string_view data,
                                const AllowedPaths* allowed) {
  auto target = Locate(fs, path, allowed);
  if (!target) return Fail(target.error());
  // Further hard links must keep sharing the content.
  if (!target->existing || target->existing->nlink <= 1) {
    auto replaced = Replace(fs, path, *target, data);
    if (!replaced) return Fail(replaced.error());
    if (*replaced) return **replaced;
  }
  if (auto written = WriteInPlace(fs, *target, path, data); !written) {
    return Fail(written.error());
  }
  return Written{};
}

}  // namespace ravelin::fsys
