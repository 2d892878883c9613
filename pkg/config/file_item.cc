#include "pkg/config/file_item.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "pkg/fsys/errno_text.h"

namespace ravelin::config {
namespace {

std::string_view BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

std::string Format(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

}  // namespace

Result<KeyValue> ReadItem(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(fsys::PathError("open", path, errno));
  std::string content;
  char buf[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Fail(fsys::PathError("read", path, err));
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  std::string key(BaseName(path));
  std::string format = Format(key);
  return KeyValue{std::move(key), std::move(content), std::move(format)};
}

}  // namespace ravelin::config
