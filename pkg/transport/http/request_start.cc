#include "pkg/transport/http/request_start.h"

#include <string_view>

namespace ravelin::transport::http {
namespace {

using Kind = StartMend::Kind;

// Empty lines end in CRLF or in a bare LF (RFC 9112 §2.2); a CR not followed by LF is a
// bare CR, which makes the request invalid.
StartMend SkipEmptyLines(std::string_view s, bool after_cr) {
  size_t i = 0;
  if (after_cr) {
    if (s.empty() || s[0] != '\n') return {};
    i = 1;
  }
  while (i < s.size()) {
    if (s[i] == '\n') {
      ++i;
      continue;
    }
    if (s[i] != '\r') break;
    if (i + 1 == s.size()) return {.kind = Kind::kParse, .skip = i + 1, .after_cr = true};
    if (s[i + 1] != '\n') return {};
    i += 2;
  }
  return {.kind = Kind::kParse, .skip = i};
}

}  // namespace

StartMend MendRequestStart(std::span<char> bytes, bool after_cr) {
  if (!after_cr && (bytes.empty() || (bytes[0] != '\r' && bytes[0] != '\n'))) return {};
  return SkipEmptyLines(std::string_view(bytes.data(), bytes.size()), after_cr);
}

}  // namespace ravelin::transport::http
