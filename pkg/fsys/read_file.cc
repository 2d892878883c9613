/*
 * Reads a file by appending blocks to a string until read reports the end, with the descriptor
 * held by an owner that closes it on every return.
 */
#include "pkg/fsys/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "pkg/fsys/errno_text.h"
#include "pkg/fsys/unique_fd.h"

namespace ravelin::fsys {

Result<std::string> ReadFile(const std::string& path) {
  UniqueFd fd;
  do {
    fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  } while (fd.get() < 0 && errno == EINTR);
  if (fd.get() < 0) return Fail(PathError("open", path, errno));
  std::string content;
  char buf[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // Only a count of 0 marks the end; a short block just leads to another read.
    if (n == 0) return content;
    if (n > 0) {
      content.append(buf, static_cast<size_t>(n));
    } else if (errno != EINTR) {
      return Fail(PathError("read", path, errno));
    }
  }
}

}  // namespace ravelin::fsys
