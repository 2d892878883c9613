/*
 * Puts a chosen failure in front of the real file system: an override names its kind of call to
 * Injected, which records it, and either returns the errno it gets back or passes the call on to
 * OSFileSystem. Close alone does the real work in both cases. The record lasts as long as the
 * object and FailOn does not clear it, so calls made before FailOn count toward its `skip`.
 */
#include "pkg/fsys/testing/faulty_fs.h"

#include <fcntl.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace ravelin::fsys::testing {
namespace {

// O_EXCL and not O_CREAT makes a "create": the in-place write, which opens with O_CREAT alone,
// counts as an "open".
std::string_view OpenKind(int flags) {
  if ((flags & O_PATH) != 0) return "path";
  return (flags & O_EXCL) != 0 ? "create" : "open";
}

}  // namespace

// Calls that were made to fail are counted too.
int FaultyFileSystem::Count(std::string_view call) const {
  return static_cast<int>(std::count(seen_.begin(), seen_.end(), call));
}

int FaultyFileSystem::Injected(std::string_view call) {
  // Recorded before the comparison below, so Count includes the current call: with a skip of 1 the
  // first call gives 1 > 1 and passes, the second 2 > 1 and fails.
  seen_.emplace_back(call);
  if (call != call_) return 0;
  return Count(call) > skip_ ? err_ : 0;
}

int FaultyFileSystem::OpenAt(int dir, const std::string& name, int flags, mode_t mode, int& fd) {
  if (const int err = Injected(OpenKind(flags))) return err;
  return OSFileSystem::OpenAt(dir, name, flags, mode, fd);
}

int FaultyFileSystem::ReadlinkAt(int dir, const std::string& name, std::string& target) {
  if (const int err = Injected("readlink")) return err;
  return OSFileSystem::ReadlinkAt(dir, name, target);
}

int FaultyFileSystem::MkdirAt(int dir, const std::string& name, mode_t mode) {
  if (const int err = Injected("mkdir")) return err;
  return OSFileSystem::MkdirAt(dir, name, mode);
}

int FaultyFileSystem::Fstat(int fd, FileInfo& info) {
  if (const int err = Injected("fstat")) return err;
  return OSFileSystem::Fstat(fd, info);
}

int FaultyFileSystem::Fchmod(int fd, mode_t mode) {
  if (const int err = Injected("fchmod")) return err;
  return OSFileSystem::Fchmod(fd, mode);
}

int FaultyFileSystem::Fchown(int fd, uid_t uid, gid_t gid) {
  if (const int err = Injected("fchown")) return err;
  return OSFileSystem::Fchown(fd, uid, gid);
}

int FaultyFileSystem::Ftruncate(int fd, off_t length) {
  if (const int err = Injected("truncate")) return err;
  return OSFileSystem::Ftruncate(fd, length);
}

int FaultyFileSystem::WriteAll(int fd, std::string_view data) {
  // Counts once for a whole WriteAll, and an injected failure leaves nothing written.
  if (const int err = Injected("write")) return err;
  return OSFileSystem::WriteAll(fd, data);
}

int FaultyFileSystem::Read(int fd, char* buf, size_t size, size_t& n) {
  // An injected failure leaves `n` and `buf` as the caller set them; ReadToEnd sets `n` to 0
  // first, so its resize drops the unused chunk.
  if (const int err = Injected("read")) return err;
  return OSFileSystem::Read(fd, buf, size, n);
}

int FaultyFileSystem::Fsync(int fd) {
  // An atomic write syncs the hidden file first and its directory after the rename, so a skip of 1
  // reaches the second.
  if (const int err = Injected("fsync")) return err;
  return OSFileSystem::Fsync(fd);
}

// A failed close still releases the descriptor, as close(2) does.
int FaultyFileSystem::Close(int fd) {
  const int err = Injected("close");
  const int rc = OSFileSystem::Close(fd);
  // The injected error hides one from the real close.
  return err != 0 ? err : rc;
}

int FaultyFileSystem::RenameAt(int dir, const std::string& from, const std::string& to) {
  // With EBUSY or EXDEV this sends an atomic write to its in-place fallback; other errors are
  // reported.
  if (const int err = Injected("rename")) return err;
  return OSFileSystem::RenameAt(dir, from, to);
}

int FaultyFileSystem::UnlinkAt(int dir, const std::string& name) {
  if (const int err = Injected("unlink")) return err;
  return OSFileSystem::UnlinkAt(dir, name);
}

int FaultyFileSystem::ReadDir(int dir, std::vector<std::string>& names) {
  if (const int err = Injected("readdir")) return err;
  return OSFileSystem::ReadDir(dir, names);
}

int FaultyFileSystem::TryLock(int fd) {
  // EWOULDBLOCK here looks like a lock held by someone else, which makes TempFile try another
  // name.
  if (const int err = Injected("lock")) return err;
  return OSFileSystem::TryLock(fd);
}

int FaultyFileSystem::ListXattrs(int fd, std::vector<std::string>& names) {
  if (const int err = Injected("listxattr")) return err;
  return OSFileSystem::ListXattrs(fd, names);
}

int FaultyFileSystem::GetXattr(int fd, const std::string& name, std::string& value) {
  // ENODATA here passes for an attribute removed since it was listed, which CarryXattrs skips;
  // other errors make it give up.
  if (const int err = Injected("getxattr")) return err;
  return OSFileSystem::GetXattr(fd, name, value);
}

int FaultyFileSystem::SetXattr(int fd, const std::string& name, std::string_view value) {
  if (const int err = Injected("setxattr")) return err;
  return OSFileSystem::SetXattr(fd, name, value);
}

int FaultyFileSystem::RemoveXattr(int fd, const std::string& name) {
  if (const int err = Injected("removexattr")) return err;
  return OSFileSystem::RemoveXattr(fd, name);
}

}  // namespace ravelin::fsys::testing
