/*
 * Cleans a path by splitting it at slashes and keeping a stack of elements, where ".." takes off
 * the name before it. Dir cuts off the last element and leaves the rest to Clean.
 */
#include "pkg/fsys/path.h"

#include <string>
#include <string_view>
#include <vector>

namespace ravelin::fsys {

std::string Clean(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> kept;
  // Leading ".." elements of a relative path cannot be removed and stay.
  size_t fixed = 0;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view elem = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (elem.empty() || elem == ".") continue;
    if (elem != "..") {
      kept.push_back(elem);
    } else if (kept.size() > fixed) {
      kept.pop_back();
    } else if (!rooted) {
      // For "a/../../x.cf" the first ".." removes "a" and the second lands here, giving "../x.cf".
      // Raising `fixed` keeps a later ".." from removing this one.
      kept.push_back(elem);
      ++fixed;
    }
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::string Dir(std::string_view path) {
  const size_t slash = path.rfind('/');
  // The slash stays in the part passed on, so "/c" gives "/" and not an empty path, which would
  // become ".".
  return Clean(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

}  // namespace ravelin::fsys
