/*
 * Reads a secret only after judging the open descriptor: the path is opened once, fstat describes
 * that descriptor, CheckOwnership judges the record and ReadAll reads from the same descriptor. A
 * rename or a swapped link in between therefore cannot make the file checked differ from the file
 * read.
 */
#include "pkg/fsys/read_private_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pkg/fsys/errno_text.h"
#include "pkg/fsys/read_to_end.h"
#include "pkg/fsys/unique_fd.h"

namespace ravelin::fsys {
namespace {

// The first test that fails words the error, so mode 0622 is reported for other users and not for
// the group.
Result<void> CheckOwnership(const std::string& path, const struct stat& st, size_t max_bytes) {
  if (!S_ISREG(st.st_mode)) return Fail(fmt::format("{}: not a regular file", path));
  const unsigned mode = st.st_mode & 07777;
  if ((mode & (S_IROTH | S_IWOTH)) != 0) {
    return Fail(fmt::format("{}: other users may read or write it (mode {:04o}); chmod o-rw {}",
                            path, mode, path));
  }
  if ((mode & S_IWGRP) != 0) {
    return Fail(
        fmt::format("{}: its group may write it (mode {:04o}); chmod g-w {}", path, mode, path));
  }
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    return Fail(
        fmt::format("{}: owned by uid {}, neither root nor this process's user", path, st.st_uid));
  }
  // Turns away a file already known to be too large before any of it is read; one of exactly
  // `max_bytes` passes.
  if (st.st_size > static_cast<off_t>(max_bytes)) {
    return Fail(fmt::format("{}: larger than {} bytes", path, max_bytes));
  }
  return {};
}

Result<std::string> ReadAll(const std::string& path, int fd, size_t max_bytes) {
  std::string content;
  // It may have grown since it was looked at.
  if (const int err = ReadToEnd(OS(), fd, max_bytes, content); err == EFBIG) {
    return Fail(fmt::format("{}: larger than {} bytes", path, max_bytes));
  } else if (err != 0) {
    return Fail(PathError("read", path, err));
  }
  return content;
}

}  // namespace

Result<std::string> ReadPrivateFile(const std::string& path, size_t max_bytes) {
  UniqueFd fd;
  do {
    // O_NOCTTY keeps a terminal at this path from becoming the controlling terminal of the
    // process.
    fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  } while (fd.get() < 0 && errno == EINTR);
  if (fd.get() < 0) return Fail(PathError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(PathError("stat", path, errno));
  if (auto ok = CheckOwnership(path, st, max_bytes); !ok) return Fail(ok.error());
  return ReadAll(path, fd.get(), max_bytes);
}

}  // namespace ravelin::fsys
