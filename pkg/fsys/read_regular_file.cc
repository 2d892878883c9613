/*
 * Reads a file in two opens: an O_PATH handle is judged by Fstat, then reopened for reading, and
 * ReadAll collects the content. A missing file is a value and not an error, and only ENOENT from
 * the first open counts as one.
 */
#include "pkg/fsys/read_regular_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "pkg/fsys/errno_text.h"
#include "pkg/fsys/read_to_end.h"
#include "pkg/fsys/unique_fd.h"

namespace ravelin::fsys {
namespace {

Result<std::string> ReadAll(FileSystem& fs, int fd, const std::string& path, size_t max_bytes) {
  std::string content;
  if (const int err = ReadToEnd(fs, fd, max_bytes, content); err == EFBIG) {
    return Fail(fmt::format("read {}: larger than {} bytes", path, max_bytes));
  } else if (err != 0) {
    return Fail(PathError("read", path, err));
  }
  return content;
}

}  // namespace

Result<std::optional<std::string>> ReadRegularFile(FileSystem& fs, const std::string& path,
                                                   size_t max_bytes) {
  // The C string given to the kernel would end at the NUL and name another, shorter path.
  if (path.find('\0') != std::string::npos) return Fail(PathError("open", path, EINVAL));
  int fd = -1;
  if (const int err = fs.OpenAt(kWorkingDir, path, O_PATH, 0, fd); err != 0) {
    if (err == ENOENT) return std::nullopt;
    return Fail(PathError("open", path, err));
  }
  // Has to stay open until the second open is done, since its entry under /proc/self/fd lasts only
  // as long as the descriptor.
  const UniqueFd node(fd);
  FileInfo info;
  if (const int err = fs.Fstat(node.get(), info); err != 0) {
    return Fail(PathError("stat", path, err));
  }
  if (!S_ISREG(info.mode)) return Fail(NotRegularFile(path, info.mode));
  // Opened through the handle, so that what is read is the file that was looked at, whatever
  // is at the name by now.
  const std::string reopen = fmt::format("/proc/self/fd/{}", node.get());
  // Even ENOENT is an error here: the file was found above, so it must not be reported as missing.
  if (const int err = fs.OpenAt(kWorkingDir, reopen, O_RDONLY | O_NOCTTY, 0, fd); err != 0) {
    return Fail(PathError("open", path, err));
  }
  const UniqueFd file(fd);
  auto content = ReadAll(fs, file.get(), path, max_bytes);
  if (!content) return Fail(content.error());
  return std::optional<std::string>(std::move(*content));
}

}  // namespace ravelin::fsys
