#pragma once
// The file-system calls that our writers make, behind an interface so that a test can make
// any one of them fail. Every call returns 0 or the errno value of the failure; none throws.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace ravelin::fsys {

struct FileInfo {
  mode_t mode = 0;  // type and permission bits, as st_mode
  uid_t uid = 0;
  gid_t gid = 0;
  nlink_t nlink = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual int Stat(const std::string& path, FileInfo& info) = 0;
  virtual int Lstat(const std::string& path, FileInfo& info) = 0;
  virtual int Readlink(const std::string& path, std::string& target) = 0;
  virtual int Mkdir(const std::string& path, mode_t mode) = 0;
  // open(2); the descriptor is close-on-exec.
  virtual int Open(const std::string& path, int flags, mode_t mode, int& fd) = 0;
  virtual int Fstat(int fd, FileInfo& info) = 0;
  virtual int Fchmod(int fd, mode_t mode) = 0;
  virtual int Fchown(int fd, uid_t uid, gid_t gid) = 0;
  // Writes all of `data`, retrying short writes.
  virtual int WriteAll(int fd, std::string_view data) = 0;
  virtual int Fsync(int fd) = 0;
  virtual int Close(int fd) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int Unlink(const std::string& path) = 0;
  // The names in a directory, without "." and "..", in no particular order.
  virtual int ReadDir(const std::string& path, std::vector<std::string>& names) = 0;
  // Takes an exclusive flock(2) on an open file without waiting: EWOULDBLOCK while another
  // open file holds one. The lock goes with the last descriptor of the open file, also when
  // its process is killed.
  virtual int TryLock(int fd) = 0;

  // Extended attributes: the names and values of the file at `path` (following links), and
  // those of an open file.
  virtual int ListXattrs(const std::string& path, std::vector<std::string>& names) = 0;
  virtual int GetXattr(const std::string& path, const std::string& name, std::string& value) = 0;
  virtual int ListXattrs(int fd, std::vector<std::string>& names) = 0;
  virtual int SetXattr(int fd, const std::string& name, std::string_view value) = 0;
  virtual int RemoveXattr(int fd, const std::string& name) = 0;
};

// The operating system's file system. Tests derive from it to make single calls fail.
class OSFileSystem : public FileSystem {
 public:
  int Stat(const std::string& path, FileInfo& info) override;
  int Lstat(const std::string& path, FileInfo& info) override;
  int Readlink(const std::string& path, std::string& target) override;
  int Mkdir(const std::string& path, mode_t mode) override;
  int Open(const std::string& path, int flags, mode_t mode, int& fd) override;
  int Fstat(int fd, FileInfo& info) override;
  int Fchmod(int fd, mode_t mode) override;
  int Fchown(int fd, uid_t uid, gid_t gid) override;
  int WriteAll(int fd, std::string_view data) override;
  int Fsync(int fd) override;
  int Close(int fd) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;
  int ReadDir(const std::string& path, std::vector<std::string>& names) override;
  int TryLock(int fd) override;
  int ListXattrs(const std::string& path, std::vector<std::string>& names) override;
  int GetXattr(const std::string& path, const std::string& name, std::string& value) override;
  int ListXattrs(int fd, std::vector<std::string>& names) override;
  int SetXattr(int fd, const std::string& name, std::string_view value) override;
  int RemoveXattr(int fd, const std::string& name) override;
};

// A shared instance of OSFileSystem (it holds no state).
FileSystem& OS();

}  // namespace ravelin::fsys
