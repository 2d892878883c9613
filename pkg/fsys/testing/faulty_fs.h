#pragma once
// A file system on which one kind of call fails on demand, for tests of error paths.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/fsys/file_system.h"

namespace ravelin::fsys::testing {

class FaultyFileSystem : public OSFileSystem {
 public:
  // The call kinds: "mkdir", "path" (an open with O_PATH: a handle of a directory or of what
  // is at a name), "open" (any other open without O_EXCL), "create" (open with O_EXCL),
  // "readlink", "fstat", "fchmod", "fchown", "truncate", "write", "read", "fsync", "close",
  // "rename", "unlink", "readdir", "lock", "listxattr" (of the old file or the new one),
  // "getxattr", "setxattr", "removexattr". The first `skip` calls of that kind succeed, every later
  // one fails with `err`.
  void FailOn(std::string call, int err, int skip = 0) {
    call_ = std::move(call);
    err_ = err;
    skip_ = skip;
  }
  // How many calls of `call` were made.
  int Count(std::string_view call) const;

  int OpenAt(int dir, const std::string& name, int flags, mode_t mode, int& fd) override;
  int ReadlinkAt(int dir, const std::string& name, std::string& target) override;
  int MkdirAt(int dir, const std::string& name, mode_t mode) override;
  int Fstat(int fd, FileInfo& info) override;
  int Fchmod(int fd, mode_t mode) override;
  int Fchown(int fd, uid_t uid, gid_t gid) override;
  int Ftruncate(int fd, off_t length) override;
  int WriteAll(int fd, std::string_view data) override;
  int Read(int fd, char* buf, size_t size, size_t& n) override;
  int Fsync(int fd) override;
  int Close(int fd) override;
  int RenameAt(int dir, const std::string& from, const std::string& to) override;
  int UnlinkAt(int dir, const std::string& name) override;
  int ReadDir(int dir, std::vector<std::string>& names) override;
  int TryLock(int fd) override;
  int ListXattrs(int fd, std::vector<std::string>& names) override;
  int GetXattr(int fd, const std::string& name, std::string& value) override;
  int SetXattr(int fd, const std::string& name, std::string_view value) override;
  int RemoveXattr(int fd, const std::string& name) override;

 private:
  // Counts the call; returns the errno to fail it with, or 0 to let it through.
  int Injected(std::string_view call);

  std::string call_;
  int err_ = 0;
  int skip_ = 0;
  std::vector<std::string> seen_;
};

}  // namespace ravelin::fsys::testing
