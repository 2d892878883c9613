/*
 * Carries out the file-system operations with Linux system calls and turns their outcome into 0 or
 * an errno value. Calls that may wait, such as open, read, write and flock, are repeated when a
 * signal interrupts them, but close is not. Results go to the caller through reference parameters.
 * The class has no state of its own, so the single instance behind OS() can serve all callers.
 */
#include "pkg/fsys/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/fsys/read_file.h"

namespace ravelin::fsys {
namespace {

void Fill(const struct stat& st, FileInfo& info) {
  info.mode = st.st_mode;
  info.uid = st.st_uid;
  info.gid = st.st_gid;
  info.nlink = st.st_nlink;
  info.dev = st.st_dev;
  info.ino = st.st_ino;
}

// 0 when the call succeeded (returned something other than -1), else errno.
int Check(long rc) { return rc == -1 ? errno : 0; }

// Runs a call of the listxattr and getxattr kind, `call(buffer, size)`, into `out`: asks for
// the size first, and asks again when the content grew in between.
template <typename Call>
int ReadSized(Call call, std::string& out) {
  // With size 0 the call only tells how much room is needed. If 10 bytes were announced and 14 are
  // there by the second call, it fails with ERANGE and the loop asks again.
  while (true) {
    const ssize_t size = call(nullptr, 0);
    if (size < 0) return errno;
    out.resize(static_cast<size_t>(size));
    // A second call with size 0 would again only report a size and copy nothing, so an empty
    // result ends here.
    if (size == 0) return 0;
    const ssize_t n = call(out.data(), out.size());
    if (n >= 0) {
      // The content may also have shrunk since the size was asked, so the buffer is cut to what
      // was copied.
      out.resize(static_cast<size_t>(n));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
}

// Splits a listxattr result: names, each ended by a NUL.
std::vector<std::string> SplitNames(std::string_view list) {
  std::vector<std::string> names;
  while (!list.empty()) {
    const size_t end = list.find('\0');
    names.emplace_back(list.substr(0, end));
    // Guards a last name without its NUL: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would not end.
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return names;
}

}  // namespace

int OSFileSystem::OpenAt(int dir, const std::string& name, int flags, mode_t mode, int& fd) {
  do {
    fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? errno : 0;
}

int OSFileSystem::ReadlinkAt(int dir, const std::string& name, std::string& target) {
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(dir, name.c_str(), buf.data(), buf.size());
  if (n < 0) return errno;
  // readlinkat cuts a long text without an error, so a full buffer may hold only part of it and is
  // refused. `target` is set only on success.
  if (static_cast<size_t>(n) == buf.size()) return ENAMETOOLONG;
  buf.resize(static_cast<size_t>(n));
  target = std::move(buf);
  return 0;
}

int OSFileSystem::MkdirAt(int dir, const std::string& name, mode_t mode) {
  return Check(::mkdirat(dir, name.c_str(), mode));
}

int OSFileSystem::Fstat(int fd, FileInfo& info) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  Fill(st, info);
  return 0;
}

int OSFileSystem::Fchmod(int fd, mode_t mode) { return Check(::fchmod(fd, mode)); }

int OSFileSystem::Fchown(int fd, uid_t uid, gid_t gid) { return Check(::fchown(fd, uid, gid)); }

int OSFileSystem::Ftruncate(int fd, off_t length) {
  int rc;
  do {
    rc = ::ftruncate(fd, length);
  } while (rc != 0 && errno == EINTR);
  return Check(rc);
}

int OSFileSystem::WriteAll(int fd, std::string_view data) {
  // Each round drops what was taken: if 4 of 10 bytes are written, the next call gets the other 6.
  // After an error, the earlier part stays written.
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int OSFileSystem::Read(int fd, char* buf, size_t size, size_t& n) {
  ssize_t got;
  do {
    got = ::read(fd, buf, size);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return errno;
  n = static_cast<size_t>(got);
  return 0;
}

int OSFileSystem::Fsync(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return Check(rc);
}

// The descriptor is gone even when close reports an error, so it is never retried.
int OSFileSystem::Close(int fd) { return Check(::close(fd)); }

int OSFileSystem::RenameAt(int dir, const std::string& from, const std::string& to) {
  return Check(::renameat(dir, from.c_str(), dir, to.c_str()));
}

int OSFileSystem::UnlinkAt(int dir, const std::string& name) {
  // Without AT_REMOVEDIR a directory is not removed but gives an error.
  return Check(::unlinkat(dir, name.c_str(), 0));
}

int OSFileSystem::ReadDir(int dir, std::vector<std::string>& names) {
  // A descriptor of its own, which closedir takes: `dir` may be an O_PATH handle, which
  // cannot be read.
  int fd = -1;
  // The qualified name bypasses virtual dispatch, so a derived class that makes OpenAt fail does
  // not affect this call. Opening "." anew also gives a read position of its own, at the first
  // name.
  if (const int err = OSFileSystem::OpenAt(dir, ".", O_RDONLY | O_DIRECTORY, 0, fd); err != 0) {
    return err;
  }
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    // Saved first, because close may change errno. A failed fdopendir leaves the descriptor with
    // its caller, so it is closed here.
    const int err = errno;
    ::close(fd);
    return err;
  }
  names.clear();
  int err = 0;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end.
    // Clearing it before each call tells the two apart; after an error `names` keeps those read so
    // far.
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      err = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(stream);
  return err;
}

int OSFileSystem::TryLock(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return Check(rc);
}

int OSFileSystem::ListXattrs(int fd, std::vector<std::string>& names) {
  std::string list;
  const int err =
      ReadSized([&](char* buf, size_t size) { return ::flistxattr(fd, buf, size); }, list);
  if (err == 0) names = SplitNames(list);
  return err;
}

int OSFileSystem::GetXattr(int fd, const std::string& name, std::string& value) {
  return ReadSized([&](char* buf, size_t size) { return ::fgetxattr(fd, name.c_str(), buf, size); },
                   value);
}

int OSFileSystem::SetXattr(int fd, const std::string& name, std::string_view value) {
  // Flags of 0 create the attribute or replace its value, whichever applies.
  return Check(::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0));
}

int OSFileSystem::RemoveXattr(int fd, const std::string& name) {
  return Check(::fremovexattr(fd, name.c_str()));
}

bool OSFileSystem::ProtectsSymlinks() {
  auto setting = ReadFile("/proc/sys/fs/protected_symlinks");
  // Only the first character counts, as the kernel ends the value with a newline: "0\n" gives
  // false, "1\n" true.
  return !setting || !setting->starts_with('0');
}

FileSystem& OS() {
  static OSFileSystem os;
  return os;
}

}  // namespace ravelin::fsys
