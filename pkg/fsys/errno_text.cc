#include "pkg/fsys/errno_text.h"

#include <fmt/format.h>
#include <string.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <string>

namespace ravelin::fsys {
namespace {

// What is at a name where a regular file is wanted, in the words of "is a directory".
std::string_view KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "is a named pipe";
  if (S_ISSOCK(mode)) return "is a socket";
  if (S_ISCHR(mode)) return "is a character device";
  if (S_ISBLK(mode)) return "is a block device";
  return "is not a regular file";
}

}  // namespace

std::string ErrnoText(int err) {
  // strerrordesc_np is locale-independent and thread-safe, unlike strerror.
  const char* desc = strerrordesc_np(err);
  if (desc == nullptr) return fmt::format("errno {}", err);
  std::string text(desc);
  // Lower-case the first word unless it is an acronym ("RPC struct is bad").
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      !std::isupper(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error PathError(std::string_view op, std::string_view path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, ErrnoText(err)));
}

Error NotRegularFile(std::string_view path, mode_t mode) {
  if (S_ISDIR(mode)) return PathError("open", path, EISDIR);
  return Error(fmt::format("open {}: {}", path, KindOf(mode)));
}

}  // namespace ravelin::fsys
