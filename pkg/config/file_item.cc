/*
 * Reads one file into a KeyValue, with the key and the format both cut from its path.
 */
#include "pkg/config/file_item.h"

#include <string>
#include <string_view>
#include <utility>

#include "pkg/fsys/read_file.h"

namespace ravelin::config {
namespace {

// Trailing slashes go first: "conf/app.yaml/" gives "app.yaml", while "/" stays "/".
std::string_view BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

// Takes what follows the last dot: "a.tar.gz" gives "gz", "README" an empty string.
std::string Format(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

}  // namespace

Result<KeyValue> ReadItem(const std::string& path) {
  auto content = fsys::ReadFile(path);
  if (!content) return Fail(content.error());
  std::string key(BaseName(path));
  std::string format = Format(key);
  return KeyValue{std::move(key), std::move(*content), std::move(format)};
}

}  // namespace ravelin::config
