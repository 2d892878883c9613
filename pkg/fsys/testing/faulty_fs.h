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
  // The call kinds: "mkdir", "open" (without O_EXCL), "create" (open with O_EXCL), "fstat",
  // "fchmod", "fchown", "write", "fsync", "close", "rename", "readdir", "lock", "listxattr"
  // (by path or descriptor), "getxattr", "setxattr", "removexattr". The first `skip` calls of that
  // kind succeed, every later one fails with `err`.
  void FailOn(std::string call, int err, int skip = 0) {
    call_ = std::move(call);
    err_ = err;
    skip_ = skip;
  }
  // How many calls of `call` were made.
  int Count(std::string_view call) const;

  int Mkdir(const std::string& path, mode_t mode) override;
  int Open(const std::string& path, int flags, mode_t mode, int& fd) override;
  int Fstat(int fd, FileInfo& info) override;
  int Fchmod(int fd, mode_t mode) override;
  int Fchown(int fd, uid_t uid, gid_t gid) override;
  int WriteAll(int fd, std::string_view data) override;
  int Fsync(int fd) override;
  int Close(int fd) override;
  int Rename(const std::string& from, const std::string& to) override;
  int ReadDir(const std::string& path, std::vector<std::string>& names) override;
  int TryLock(int fd) override;
  int ListXattrs(const std::string& path, std::vector<std::string>& names) override;
  int GetXattr(const std::string& path, const std::string& name, std::string& value) override;
  int ListXattrs(int fd, std::vector<std::string>& names) override;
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
