#include "pkg/fsys/mkdir_all.h"

#include <fcntl.h>
#include <limits.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "pkg/fsys/errno_text.h"
#include "pkg/fsys/unique_fd.h"

namespace ravelin::fsys {
namespace {

constexpr int kDirHandle = O_PATH | O_DIRECTORY;

// Opens the directory `name` in `dir`, making it first when it is missing. 0 or the errno
// of the step that failed.
int OpenOrMake(FileSystem& fs, int dir, const std::string& name, mode_t mode, int& fd) {
  int err = fs.OpenAt(dir, name, kDirHandle, 0, fd);
  if (err != ENOENT) return err;
  err = fs.MkdirAt(dir, name, mode);
  // Someone else may have made it meanwhile; that is as good.
  if (err != 0 && err != EEXIST) return err;
  const int opened = fs.OpenAt(dir, name, kDirHandle, 0, fd);
  return opened == 0 || err == 0 ? opened : err;
}

}  // namespace

// Walks the path one element at a time, each looked up in the directory handle of the one
// before, so that every directory is made inside the directory that was found, whatever
// happens to the names meanwhile. Iterative: the depth of a path is the caller's input.
Result<void> MkdirAll(FileSystem& fs, const std::string& path, mode_t mode) {
  UniqueFd dir;
  size_t pos = 0;
  if (path.starts_with('/')) {
    int fd = -1;
    if (const int err = fs.OpenAt(kWorkingDir, "/", kDirHandle, 0, fd); err != 0) {
      return Fail(PathError("mkdir", "/", err));
    }
    dir.Reset(fd);
  }
  while (true) {
    pos = path.find_first_not_of('/', pos);
    if (pos == std::string::npos) return {};
    const size_t end = std::min(path.find('/', pos), path.size());
    const std::string name = path.substr(pos, end - pos);
    const std::string_view prefix = std::string_view(path).substr(0, end);
    // As the path-based calls would fail: the C string would end at the NUL, and the kernel
    // takes no path of PATH_MAX bytes or more.
    if (name.find('\0') != std::string::npos) return Fail(PathError("mkdir", prefix, EINVAL));
    if (end >= PATH_MAX) return Fail(PathError("mkdir", prefix, ENAMETOOLONG));
    int fd = -1;
    if (const int err = OpenOrMake(fs, dir.get() < 0 ? kWorkingDir : dir.get(), name, mode, fd);
        err != 0) {
      return Fail(PathError("mkdir", prefix, err));
    }
    dir.Reset(fd);
    pos = end;
  }
}

}  // namespace ravelin::fsys
