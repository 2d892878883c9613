#include "internal/data/previous_file.h"

#include <cerrno>
#include <string>

#include "pkg/fsys/errno_text.h"
#include "pkg/fsys/read_regular_file.h"
#include "pkg/fsys/write_file.h"

namespace ravelin::data {

PreviousFile PreviousFile::Capture(fsys::FileSystem& fs, const std::string& path,
                                   const fsys::AllowedPaths* allowed) {
  if (allowed != nullptr && !allowed->Names(path)) {
    return PreviousFile(path, Fail(Error("the path is not allowed")));
  }
  return PreviousFile(path, fsys::ReadRegularFile(fs, path, kMaxPreviousFileBytes));
}

Result<std::string> PreviousFile::Restore(fsys::FileSystem& fs,
                                          const fsys::AllowedPaths* allowed) const {
  if (!content_) return Fail(content_.error());
  if (!*content_) {
    // The name is removed, not what a link at it leads to: either way the path reads as no
    // file again, which is what ldirectord saw before.
    if (const int err = fs.UnlinkAt(fsys::kWorkingDir, path_); err != 0 && err != ENOENT) {
      return Fail(fsys::PathError("remove", path_, err));
    }
    return std::string("先前没有配置文件，已删除新的配置文件");
  }
  if (auto written = fsys::WriteFileAtomic(fs, path_, **content_, allowed); !written) {
    return Fail(written.error());
  }
  return std::string("已恢复先前的配置文件");
}

}  // namespace ravelin::data
