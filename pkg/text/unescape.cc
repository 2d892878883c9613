/*
 * Decodes percent escapes in one pass and copies other bytes through; on a malformed escape it
 * stops, leaving in `out` what was decoded before it.
 */
#include "pkg/text/unescape.h"

namespace ravelin::text {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

size_t Unescape(std::string_view s, bool plus_is_blank, std::string* out) {
  out->clear();
  out->reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+' && plus_is_blank) {
      out->push_back(' ');
    } else if (s[i] != '%') {
      out->push_back(s[i]);
    } else {
      // A position past the end counts as a bad digit, so "a%4" returns 1.
      const int hi = i + 1 < s.size() ? HexValue(s[i + 1]) : -1;
      const int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) return i;
      // The decoded byte is not looked at again: "%2B" stays a plus even when plus_is_blank is
      // set.
      out->push_back(static_cast<char>(hi << 4 | lo));
      i += 2;
    }
  }
  return std::string_view::npos;
}

}  // namespace ravelin::text
