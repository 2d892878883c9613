#pragma once
// The file-system calls that our writers make, behind an interface so that a test can make
// any one of them fail. Every call returns 0 or the errno value of the failure; none throws.
//
// Names are looked up relative to a directory handle (an open directory, or kWorkingDir),
// so that a writer that has found a directory keeps working in that same directory, whatever
// happens to the names on the way to it meanwhile.

#include <fcntl.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace ravelin::fsys {

// The `dir` that stands for the process's working directory.
inline constexpr int kWorkingDir = AT_FDCWD;

struct FileInfo {
  mode_t mode = 0;  // type and permission bits, as st_mode
  uid_t uid = 0;
  gid_t gid = 0;
  nlink_t nlink = 0;
  dev_t dev = 0;
  ino_t ino = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // openat(2) of `name` in `dir`; the descriptor is close-on-exec.
  virtual int OpenAt(int dir, const std::string& name, int flags, mode_t mode, int& fd) = 0;
  // The text of the link `name` in `dir`; an empty name reads the link that `dir` itself is
  // (an O_PATH handle opened with O_NOFOLLOW).
  virtual int ReadlinkAt(int dir, const std::string& name, std::string& target) = 0;
  virtual int MkdirAt(int dir, const std::string& name, mode_t mode) = 0;
  virtual int Fstat(int fd, FileInfo& info) = 0;
  virtual int Fchmod(int fd, mode_t mode) = 0;
  virtual int Fchown(int fd, uid_t uid, gid_t gid) = 0;
  virtual int Ftruncate(int fd, off_t length) = 0;
  // Writes all of `data`, retrying short writes.
  virtual int WriteAll(int fd, std::string_view data) = 0;
  // read(2) of up to `size` bytes into `buf`, retrying on EINTR; `n` is 0 at the end.
  virtual int Read(int fd, char* buf, size_t size, size_t& n) = 0;
  virtual int Fsync(int fd) = 0;
  virtual int Close(int fd) = 0;
  // renameat(2) within one directory.
  virtual int RenameAt(int dir, const std::string& from, const std::string& to) = 0;
  virtual int UnlinkAt(int dir, const std::string& name) = 0;
  // The names in the directory `dir`, without "." and "..", in no particular order.
  virtual int ReadDir(int dir, std::vector<std::string>& names) = 0;
  // Takes an exclusive flock(2) on an open file without waiting: EWOULDBLOCK while another
  // open file holds one. The lock goes with the last descriptor of the open file, also when
  // its process is killed.
  virtual int TryLock(int fd) = 0;

  // Extended attributes of an open file: their names, one's value, and changes.
  virtual int ListXattrs(int fd, std::vector<std::string>& names) = 0;
  virtual int GetXattr(int fd, const std::string& name, std::string& value) = 0;
  virtual int SetXattr(int fd, const std::string& name, std::string_view value) = 0;
  virtual int RemoveXattr(int fd, const std::string& name) = 0;

  // Whether the kernel refuses to follow a link that a stranger put in a sticky directory
  // that anyone may write (fs.protected_symlinks), as it does on Debian by default.
  virtual bool ProtectsSymlinks() = 0;
};

// The operating system's file system. Tests derive from it to make single calls fail.
class OSFileSystem : public FileSystem {
 public:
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
  // The sysctl as it is now; true where it cannot be read.
  bool ProtectsSymlinks() override;
};

// A shared instance of OSFileSystem (it holds no state).
FileSystem& OS();

}  // namespace ravelin::fsys
