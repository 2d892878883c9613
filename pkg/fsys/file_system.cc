/*
 * Implements the file-system interface with direct system calls, turning a failed call into its
 * errno value and a successful one into 0. Open, write, fsync and flock are repeated when a signal
 * interrupts them; close is not. The extended-attribute readers share one loop that sizes the
 * buffer before filling it, and the two name listings then split the result. The class has no
 * state, so one instance can serve every caller.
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

namespace ravelin::fsys {
namespace {

void Fill(const struct stat& st, FileInfo& info) {
  info.mode = st.st_mode;
  info.uid = st.st_uid;
  info.gid = st.st_gid;
  info.nlink = st.st_nlink;
}

// 0 when the call succeeded (returned something other than -1), else errno.
int Check(long rc) { return rc == -1 ? errno : 0; }

// Runs a call of the listxattr and getxattr kind, `call(buffer, size)`, into `out`: asks for
// the size first, and asks again when the content grew in between.
template <typename Call>
int ReadSized(Call call, std::string& out) {
  while (true) {
    const ssize_t size = call(nullptr, 0);
    if (size < 0) return errno;
    out.resize(static_cast<size_t>(size));
    // With size 0 a second call would be another size query and not a read, so an empty result has
    // to end here.
    if (size == 0) return 0;
    const ssize_t n = call(out.data(), out.size());
    if (n >= 0) {
      // The content may have shrunk since the size query: if 20 bytes were announced and 12 read,
      // the 8 left over are cut off.
      out.resize(static_cast<size_t>(n));
      return 0;
    }
    // ERANGE means the content outgrew the buffer, so the loop asks for the size again; any other
    // error is final.
    if (errno != ERANGE) return errno;
  }
}

// Splits a listxattr result: names, each ended by a NUL.
std::vector<std::string> SplitNames(std::string_view list) {
  std::vector<std::string> names;
  while (!list.empty()) {
    const size_t end = list.find('\0');
    names.emplace_back(list.substr(0, end));
    // Without a closing NUL the rest of the list was taken as the last name. Going on would
    // compute npos + 1, which wraps to 0, remove nothing and loop forever.
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return names;
}

}  // namespace

int OSFileSystem::Stat(const std::string& path, FileInfo& info) {
  struct stat st {};
  // On failure `info` keeps what the caller had in it, since it is filled only after the call
  // succeeds.
  if (::stat(path.c_str(), &st) != 0) return errno;
  Fill(st, info);
  return 0;
}

int OSFileSystem::Lstat(const std::string& path, FileInfo& info) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  Fill(st, info);
  return 0;
}

int OSFileSystem::Readlink(const std::string& path, std::string& target) {
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n < 0) return errno;
  // readlink cuts a long target without an error, so a completely full buffer cannot be told from
  // a cut one and counts as too long. `target` is then left unchanged.
  if (static_cast<size_t>(n) == buf.size()) return ENAMETOOLONG;
  buf.resize(static_cast<size_t>(n));
  target = std::move(buf);
  return 0;
}

int OSFileSystem::Mkdir(const std::string& path, mode_t mode) {
  return Check(::mkdir(path.c_str(), mode));
}

int OSFileSystem::Open(const std::string& path, int flags, mode_t mode, int& fd) {
  do {
    // `fd` is assigned on failure too, so the caller finds -1 in it.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? errno : 0;
}

int OSFileSystem::Fstat(int fd, FileInfo& info) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  Fill(st, info);
  return 0;
}

int OSFileSystem::Fchmod(int fd, mode_t mode) { return Check(::fchmod(fd, mode)); }

int OSFileSystem::Fchown(int fd, uid_t uid, gid_t gid) { return Check(::fchown(fd, uid, gid)); }

int OSFileSystem::WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // The interrupted call wrote nothing, so the same bytes are offered again.
      if (errno == EINTR) continue;
      return errno;
    }
    // write may accept only part of the data: if it takes 4 of 10 bytes, the next pass offers the
    // remaining 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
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

int OSFileSystem::Rename(const std::string& from, const std::string& to) {
  return Check(::rename(from.c_str(), to.c_str()));
}

int OSFileSystem::Unlink(const std::string& path) { return Check(::unlink(path.c_str())); }

int OSFileSystem::ReadDir(const std::string& path, std::vector<std::string>& names) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return errno;
  // Clearing after opendir means a directory that cannot be opened leaves the caller's list as it
  // was. An error later in the loop leaves the names read up to then.
  names.clear();
  int err = 0;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It
    // must be 0 before each call, or a stale value would pass for a failure.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      // Saved before closedir, which may overwrite errno.
      err = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return err;
}

int OSFileSystem::TryLock(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return Check(rc);
}

int OSFileSystem::ListXattrs(const std::string& path, std::vector<std::string>& names) {
  std::string list;
  const int err =
      ReadSized([&](char* buf, size_t size) { return ::listxattr(path.c_str(), buf, size); }, list);
  if (err == 0) names = SplitNames(list);
  return err;
}

// `value` is the working buffer itself, so after a failure it may already have been resized; use
// it only when 0 is returned.
int OSFileSystem::GetXattr(const std::string& path, const std::string& name, std::string& value) {
  return ReadSized(
      [&](char* buf, size_t size) { return ::getxattr(path.c_str(), name.c_str(), buf, size); },
      value);
}

int OSFileSystem::ListXattrs(int fd, std::vector<std::string>& names) {
  std::string list;
  const int err =
      ReadSized([&](char* buf, size_t size) { return ::flistxattr(fd, buf, size); }, list);
  if (err == 0) names = SplitNames(list);
  return err;
}

int OSFileSystem::SetXattr(int fd, const std::string& name, std::string_view value) {
  // Flags of 0 create the attribute or replace an existing one.
  return Check(::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0));
}

int OSFileSystem::RemoveXattr(int fd, const std::string& name) {
  return Check(::fremovexattr(fd, name.c_str()));
}

FileSystem& OS() {
  // Built on the first call; C++ makes that initialization happen once even when several threads
  // call together.
  static OSFileSystem os;
  return os;
}

}  // namespace ravelin::fsys
