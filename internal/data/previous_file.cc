#include "internal/data/previous_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>

#include "pkg/fsys/errno_text.h"
#include "pkg/fsys/read_regular_file.h"
#include "pkg/fsys/unique_fd.h"
#include "pkg/fsys/write_file.h"

namespace ravelin::data {
namespace {

// The file that a write at `path` made where there was none: the name itself, or, when the
// name is a link (one that led nowhere before the write, which followed it and created its
// target), the file at the link's end, so that the operator's link stays as it was; nothing
// when the link leads nowhere again.
Result<std::optional<std::string>> Created(fsys::FileSystem& fs, const std::string& path) {
  int fd = -1;
  if (fs.OpenAt(fsys::kWorkingDir, path, O_PATH | O_NOFOLLOW, 0, fd) != 0) {
    return std::optional<std::string>(path);
  }
  const fsys::UniqueFd name(fd);
  fsys::FileInfo info;
  if (const int err = fs.Fstat(name.get(), info); err != 0) {
    return Fail(fsys::PathError("stat", path, err));
  }
  if (!S_ISLNK(info.mode)) return std::optional<std::string>(path);
  if (const int err = fs.OpenAt(fsys::kWorkingDir, path, O_PATH, 0, fd); err != 0) {
    if (err == ENOENT) return std::nullopt;
    return Fail(fsys::PathError("open", path, err));
  }
  const fsys::UniqueFd file(fd);
  std::string target;
  if (const int err =
          fs.ReadlinkAt(fsys::kWorkingDir, fmt::format("/proc/self/fd/{}", file.get()), target);
      err != 0) {
    return Fail(fsys::PathError("readlink", path, err));
  }
  return std::optional<std::string>(std::move(target));
}

}  // namespace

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
    auto created = Created(fs, path_);
    if (!created) return Fail(created.error());
    if (*created) {
      const std::string& name = **created;
      if (const int err = fs.UnlinkAt(fsys::kWorkingDir, name); err != 0 && err != ENOENT) {
        return Fail(fsys::PathError("remove", name, err));
      }
    }
    return std::string("先前没有配置文件，已删除新的配置文件");
  }
  if (auto written = fsys::WriteFileAtomic(fs, path_, **content_, allowed); !written) {
    return Fail(written.error());
  }
  return std::string("已恢复先前的配置文件");
}

}  // namespace ravelin::data
