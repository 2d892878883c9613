/*
 * Three independent string functions: one rewrites a target in place, one scans a path's segments
 * without building anything, and one rebuilds a path from the segments it keeps.
 */
#include "pkg/transport/http/path.h"

#include <algorithm>
#include <vector>

#include "pkg/text/fold.h"

namespace ravelin::transport::http {

bool OriginForm(std::string* target) {
  if (target->starts_with('/')) return true;
  size_t scheme = target->find("://");
  if (scheme == std::string::npos) return false;
  std::string_view s = std::string_view(*target).substr(0, scheme);
  if (!text::EqualFold(s, "http") && !text::EqualFold(s, "https")) return false;
  size_t end = target->find_first_of("/?", scheme + 3);
  if (end == std::string::npos) {
    *target = "/";
  } else if ((*target)[end] == '?') {
    *target = "/" + target->substr(end);
  } else {
    target->erase(0, end);
  }
  return true;
}

bool IsClean(std::string_view path) {
  // Starts after the leading slash. A trailing slash ends the loop before an empty segment is
  // seen, so "/a/" passes and "/a//" does not.
  size_t i = 1;
  while (i < path.size()) {
    size_t slash = std::min(path.find('/', i), path.size());
    std::string_view seg = path.substr(i, slash - i);
    if (seg == "." || seg == ".." || (seg.empty() && slash < path.size())) return false;
    i = slash + 1;
  }
  return true;
}

std::string CleanPath(std::string_view path) {
  bool rooted = path.starts_with('/');
  std::vector<std::string_view> kept;
  size_t i = 0;
  while (i < path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(i, slash - i);
    i = slash + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A kept ".." cannot be cancelled by another, so "../.." keeps both; a rooted path drops any
      // that would climb above "/".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(seg);
      }
      continue;
    }
    kept.push_back(seg);
  }
  std::string out = rooted || kept.empty() ? "/" : "";
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out += '/';
    out += kept[k];
  }
  if (path.ends_with('/') && out != "/") out += '/';
  return out;
}

}  // namespace ravelin::transport::http
