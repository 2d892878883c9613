#include "pkg/fsys/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <utility>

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

}  // namespace

int OSFileSystem::Stat(const std::string& path, FileInfo& info) {
  struct stat st {};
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
      if (errno == EINTR) continue;
      return errno;
    }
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

FileSystem& OS() {
  static OSFileSystem os;
  return os;
}

}  // namespace ravelin::fsys
