#include "pkg/fsys/write_file.h"

#include <fcntl.h>
#include <fmt/format.h>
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

namespace ravelin::fsys {
namespace {

constexpr mode_t kNewFileMode = 0644;
// The kernel's own limit on links followed while resolving one path.
constexpr int kMaxLinkHops = 40;
constexpr int kTempNameAttempts = 100;

// The file that a write to the caller's path ends up in.
struct Target {
  std::string path;
  std::optional<FileInfo> existing;  // lstat of `path`; empty when it does not exist yet
};

// The directory part of `path` including its final slash; empty for a bare name.
std::string_view DirPrefix(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

Result<Target> Resolve(FileSystem& fs, const std::string& path) {
  std::string current = path;
  for (int hops = 0;; ++hops) {
    FileInfo info;
    const int err = fs.Lstat(current, info);
    if (err == ENOENT) return Target{current, std::nullopt};
    if (err != 0) return Fail(PathError("open", path, err));
    if (!S_ISLNK(info.mode)) return Target{current, info};
    if (hops == kMaxLinkHops) return Fail(PathError("open", path, ELOOP));
    std::string link;
    if (const int rerr = fs.Readlink(current, link); rerr != 0) {
      return Fail(PathError("open", path, rerr));
    }
    current = link.starts_with('/') ? link : std::string(DirPrefix(current)) + link;
  }
}

// Rewrites the file itself: opened for writing (created with 0644 less the mask when
// missing), truncated and written.
Result<void> WriteInPlace(FileSystem& fs, const std::string& path, std::string_view data) {
  int fd = -1;
  if (const int err = fs.Open(path, O_WRONLY | O_CREAT | O_TRUNC, kNewFileMode, fd); err != 0) {
    return Fail(PathError("open", path, err));
  }
  const int werr = fs.WriteAll(fd, data);
  const int cerr = fs.Close(fd);
  if (werr != 0) return Fail(PathError("write", path, werr));
  if (cerr != 0) return Fail(PathError("close", path, cerr));
  return {};
}

// The final element of `path`.
std::string_view BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "DIR/.BASE.PID.tmpHEX": the id of the writing process lets a later write tell a file that
// a killed write left behind from one still being written.
std::string TempName(std::string_view target) {
  static std::atomic<uint64_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{}.{}.{}.tmp{:x}{:x}", DirPrefix(target), BaseName(target), ::getpid(), rng(),
                     counter++);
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

// A hidden file beside the target, locked until it has been renamed into place or removed
// again.
class TempFile {
 public:
  explicit TempFile(FileSystem& fs) : fs_(fs) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { Discard(); }

  // Creates it with `mode`; returns 0 or the errno of the failed open.
  int Create(const std::string& target, mode_t mode) {
    int err = 0;
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
      std::string name = TempName(target);
      err = fs_.Open(name, O_WRONLY | O_CREAT | O_EXCL, mode, fd_);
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
  const std::string& name() const { return name_; }

  // Closes the written descriptor; the lock stays.
  int Close() {
    const int err = fs_.Close(fd_);
    fd_ = -1;
    return err;
  }
  int RenameTo(const std::string& target) {
    const int err = fs_.Rename(name_, target);
    if (err == 0) name_.clear();
    return err;
  }

 private:
  // Locks the file for RemoveAbandoned through a descriptor of its own, which outlasts Close
  // and so covers the rename too. False when a cleanup, which judged the file abandoned
  // because the id in its name is nobody's in its PID namespace, got to it first: it holds
  // the lock, or has removed the file already. Where the file cannot be locked, nobody else
  // can lock it either, and the id in the name keeps cleanups of this PID namespace away.
  bool Lock() {
    if (const int err = fs_.Open(name_, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0, lock_fd_);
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
    if (!name_.empty()) fs_.Unlink(name_);
    name_.clear();
    if (lock_fd_ >= 0) fs_.Close(lock_fd_);
    lock_fd_ = -1;
  }

  FileSystem& fs_;
  int fd_ = -1;
  int lock_fd_ = -1;
  std::string name_;
};

// Gives the hidden file exactly the extended attributes of the file it replaces, and with
// them its POSIX ACLs and security labels: those of the old file, and none that the new one
// got from its directory's default ACL. False where that cannot be done.
bool CarryXattrs(FileSystem& fs, const std::string& old_path, int fd) {
  std::vector<std::string> names;
  if (const int err = fs.ListXattrs(old_path, names); err != 0 && err != ENOTSUP) return false;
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
    const int err = fs.GetXattr(old_path, name, value);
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
  if (!CarryXattrs(fs, target.path, fd)) return Carried::kNo;
  return Carried::kYes;
}

// The directory that holds `target`, named without a trailing slash.
std::string DirOf(const std::string& target) {
  std::string_view dir = DirPrefix(target);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  return dir.empty() ? "." : std::string(dir);
}

// Makes the rename itself durable.
std::optional<Error> SyncDir(FileSystem& fs, const std::string& target) {
  const std::string dir = DirOf(target);
  int fd = -1;
  if (const int err = fs.Open(dir, O_RDONLY | O_DIRECTORY, 0, fd); err != 0) {
    return PathError("open", dir, err);
  }
  const int err = fs.Fsync(fd);
  fs.Close(fd);
  if (err != 0) return PathError("sync", dir, err);
  return std::nullopt;
}

// Removes the hidden files that earlier writes of `target` left behind because their process
// died (killed or crashed mid-write). A file stays while the process named in it lives (or
// its id has been given to another), and while anyone holds its lock, which also covers a
// writer whose id means something else here: one in another PID namespace. A failure only
// leaves files behind.
void RemoveAbandoned(FileSystem& fs, const std::string& target) {
  const std::string_view base = BaseName(target);
  std::vector<std::string> names;
  if (fs.ReadDir(DirOf(target), names) != 0) return;
  for (const std::string& name : names) {
    const std::optional<pid_t> owner = TempOwner(name, base);
    if (!owner || !ProcessGone(*owner)) continue;
    const std::string path = std::string(DirPrefix(target)) + name;
    FileInfo info;
    if (fs.Lstat(path, info) != 0 || !S_ISREG(info.mode)) continue;
    int fd = -1;
    if (fs.Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0, fd) != 0) continue;
    if (fs.TryLock(fd) == 0) fs.Unlink(path);
    fs.Close(fd);
  }
}

enum class Method { kReplace, kInPlace };

// Whether the target can be replaced by a new file without changing what it is to others.
Result<Method> Choose(FileSystem& fs, const std::string& path, const Target& target) {
  if (DirPrefix(target.path).size() == target.path.size()) return Method::kInPlace;
  if (!target.existing) return Method::kReplace;
  const FileInfo& old = *target.existing;
  if (S_ISDIR(old.mode)) return Fail(PathError("open", path, EISDIR));
  if (!S_ISREG(old.mode)) return Method::kInPlace;
  // Writing in place needs write permission on the file itself; keep asking for it, so a
  // file that may not be written is not replaced either.
  int probe = -1;
  if (const int err = fs.Open(target.path, O_WRONLY, 0, probe); err != 0) {
    return Fail(PathError("open", path, err));
  }
  fs.Close(probe);
  // Further hard links must keep sharing the content.
  return old.nlink > 1 ? Method::kInPlace : Method::kReplace;
}

// Writes the new text to a hidden file and renames it over the target. Gives nothing, with
// nothing changed, where only an in-place write can do.
Result<std::optional<Written>> Replace(FileSystem& fs, const std::string& path,
                                       const Target& target, std::string_view data) {
  // Before the new file: what a killed write left may be what keeps the new text from fitting.
  RemoveAbandoned(fs, target.path);
  TempFile temp(fs);
  // A replacement starts private and gets the old file's bits once it has its owner.
  if (const int err = temp.Create(target.path, target.existing ? 0600 : kNewFileMode); err != 0) {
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
  if (const int err = temp.RenameTo(target.path); err != 0) {
    // A target that is a mount point, such as a file bind-mounted into a container, cannot
    // be replaced, while writing it in place works.
    if (err == EBUSY || err == EXDEV) return std::nullopt;
    return Fail(fmt::format("rename {} {}: {}", temp.name(), target.path, ErrnoText(err)));
  }
  return Written{SyncDir(fs, target.path)};
}

}  // namespace

Result<Written> WriteFileAtomic(FileSystem& fs, const std::string& path, std::string_view data) {
  auto target = Resolve(fs, path);
  if (!target) return Fail(target.error());
  auto method = Choose(fs, path, *target);
  if (!method) return Fail(method.error());
  if (*method == Method::kReplace) {
    auto replaced = Replace(fs, path, *target, data);
    if (!replaced) return Fail(replaced.error());
    if (*replaced) return **replaced;
  }
  if (auto written = WriteInPlace(fs, path, data); !written) return Fail(written.error());
  return Written{};
}

}  // namespace ravelin::fsys
