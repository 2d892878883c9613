#pragma once
// What the ldirectord file held before a write, kept to put back when the reload after it
// fails (data.ldirectord.rollback_on_reload_failure). ldirectord's autoreload would otherwise
// apply the new file anyway, although the reload refused it.

#include <optional>
#include <string>

#include "pkg/errors/error.h"
#include "pkg/fsys/allowed_paths.h"
#include "pkg/fsys/file_system.h"

namespace ravelin::data {

// The most of a previous file that is kept: far more than the largest file a request can
// give. A larger one is not kept, and so cannot be put back.
inline constexpr size_t kMaxPreviousFileBytes = 64 << 20;

class PreviousFile {
 public:
  // Reads the file at `path` as it is before the write (links followed; only a regular file
  // is read, see fsys::ReadRegularFile). A path that `allowed` does not name is not read:
  // the write refuses it, and so no reload follows.
  static PreviousFile Capture(fsys::FileSystem& fs, const std::string& path,
                              const fsys::AllowedPaths* allowed);

  // Puts it back: its bytes through the same atomic write as the new file, or, when there
  // was no file, the new one removed (where the name is a link that led nowhere, the file the
  // write created at its end, and the link stays). Gives what was done, for the answer:
  // "已恢复先前的配置文件" or "先前没有配置文件，已删除新的配置文件". Fails with the file
  // system's "OP PATH: TEXT", also with the reason why it could not be read before the write.
  Result<std::string> Restore(fsys::FileSystem& fs, const fsys::AllowedPaths* allowed) const;

  const std::string& path() const { return path_; }

 private:
  PreviousFile(std::string path, Result<std::optional<std::string>> content)
      : path_(std::move(path)), content_(std::move(content)) {}

  std::string path_;
  Result<std::optional<std::string>> content_;  // nothing: there was no file
};

}  // namespace ravelin::data
