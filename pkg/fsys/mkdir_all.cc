#include "pkg/fsys/mkdir_all.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "pkg/fsys/errno_text.h"

namespace ravelin::fsys {

Result<void> MkdirAll(FileSystem& fs, const std::string& path, mode_t mode) {
  FileInfo info;
  if (fs.Stat(path, info) == 0) {
    if (S_ISDIR(info.mode)) return {};
    return Fail(PathError("mkdir", path, ENOTDIR));
  }
  // Make the parent first: the path up to the slash before the last element.
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  size_t start = end;
  while (start > 0 && path[start - 1] != '/') --start;
  if (start > 1) {
    if (auto made = MkdirAll(fs, path.substr(0, start - 1), mode); !made) return made;
  }
  if (const int err = fs.Mkdir(path, mode); err != 0) {
    // Someone else may have made it meanwhile; that is as good.
    if (fs.Lstat(path, info) == 0 && S_ISDIR(info.mode)) return {};
    return Fail(PathError("mkdir", path, err));
  }
  return {};
}

}  // namespace ravelin::fsys
