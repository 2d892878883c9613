#include "pkg/transport/http/request_start.h"

#include <string_view>

#include "pkg/text/token.h"

namespace ravelin::transport::http {
namespace {

using Kind = StartMend::Kind;

// "HTTP/1.1".
constexpr size_t kVersionBytes = 8;

using text::Digit;
// The bytes of a method.
using text::TokenByte;

// The bytes Beast takes in a request target: none of the controls, the blank or DEL.
bool TargetByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u != 0x7f;
}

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

// method SP request-target SP "HTTP/" DIGIT "." DIGIT: the offset of the version, or npos.
size_t VersionAt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && TokenByte(s[i])) ++i;
  if (i == 0 || i == s.size() || s[i] != ' ') return std::string_view::npos;
  const size_t target = ++i;
  while (i < s.size() && TargetByte(s[i])) ++i;
  if (i == target || i == s.size() || s[i] != ' ') return std::string_view::npos;
  const std::string_view v = s.substr(++i, kVersionBytes);
  if (v.size() < kVersionBytes || !v.starts_with("HTTP/") || !Digit(v[5]) || v[6] != '.' ||
      !Digit(v[7])) {
    return std::string_view::npos;
  }
  return i;
}

StartMend MendVersion(std::span<char> bytes) {
  const size_t at = VersionAt(std::string_view(bytes.data(), bytes.size()));
  if (at == std::string_view::npos) return {};
  char& minor = bytes[at + 7];
  if (bytes[at + 5] != '1') return {.kind = Kind::kUnsupported};
  // 1.0 and 1.1 were refused for something else.
  if (minor < '2') return {};
  minor = '1';
  return {.kind = Kind::kParse};
}

}  // namespace

StartMend MendRequestStart(std::span<char> bytes, bool after_cr) {
  if (after_cr || (!bytes.empty() && (bytes[0] == '\r' || bytes[0] == '\n'))) {
    return SkipEmptyLines(std::string_view(bytes.data(), bytes.size()), after_cr);
  }
  return MendVersion(bytes);
}

}  // namespace ravelin::transport::http
