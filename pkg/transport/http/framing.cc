#include "pkg/transport/http/framing.h"

#include <array>
#include <string_view>

#include "pkg/netaddr/ip.h"
#include "pkg/text/fold.h"
#include "pkg/text/token.h"

namespace ravelin::transport::http {
namespace {

using text::Digit;
using text::TokenByte;

bool HexDigit(char c) { return Digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// A table of the letters, the digits and `extra`: looked up once a byte, a Host value's
// check costs a few instructions a byte rather than a search of the extra bytes.
using ByteSet = std::array<bool, 256>;
constexpr ByteSet AlnumAnd(std::string_view extra) {
  ByteSet set{};
  for (int c = 0; c < 256; ++c) {
    set[c] = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  }
  for (char c : extra) set[static_cast<unsigned char>(c)] = true;
  return set;
}

// RFC 3986 unreserved and sub-delims, the bytes of a reg-name besides its escapes.
constexpr ByteSet kRegName = AlnumAnd("-._~!$&'()*+,;=");

bool RegNameByte(char c) { return kRegName[static_cast<unsigned char>(c)]; }

void SkipBlanks(std::string_view s, size_t* i) {
  while (*i < s.size() && (s[*i] == ' ' || s[*i] == '\t')) ++*i;
}

// The token at `*i`, moving past it; empty when there is none.
std::string_view Token(std::string_view s, size_t* i) {
  const size_t from = *i;
  while (*i < s.size() && TokenByte(s[*i])) ++*i;
  return s.substr(from, *i - from);
}

// IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" ).
bool IpFuture(std::string_view s) {
  if (s.empty() || (s[0] | 0x20) != 'v') return false;
  size_t i = 1;
  while (i < s.size() && HexDigit(s[i])) ++i;
  if (i == 1 || i == s.size() || s[i] != '.' || ++i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (s[i] != ':' && !RegNameByte(s[i])) return false;
  }
  return true;
}

}  // namespace

void TransferCodings::Add(std::string_view value) {
  present_ = true;
  size_t i = 0;
  for (;;) {
    SkipBlanks(value, &i);
    if (i == value.size()) return;
    // Empty list elements are allowed and mean nothing (RFC 9110 §5.6.1).
    if (value[i] == ',') {
      ++i;
      continue;
    }
    const std::string_view coding = Token(value, &i);
    SkipBlanks(value, &i);
    // A coding's parameters are malformed too: Beast reads a list of bare tokens and stops
    // at the first parameter, so the codings it frames by could differ from these. chunked
    // has none.
    if (coding.empty() || (i < value.size() && value[i] != ',')) {
      malformed_ = true;
      return;
    }
    // Nothing may follow chunked: a coding after it would leave the body's end unknown.
    if (chunked_) malformed_ = true;
    if (text::EqualFold(coding, "chunked")) {
      chunked_ = true;
    } else {
      unknown_ = true;
    }
  }
}

TransferCodings::Verdict TransferCodings::verdict() const {
  if (!present_) return Verdict::kNone;
  if (malformed_ || !chunked_) return Verdict::kMalformed;
  return unknown_ ? Verdict::kNotImplemented : Verdict::kChunked;
}

bool ValidHost(std::string_view value) {
  size_t i = 0;
  if (!value.empty() && value[0] == '[') {
    const size_t close = value.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view literal = value.substr(1, close - 1);
    if (!netaddr::IsIPv6(literal) && !IpFuture(literal)) return false;
    i = close + 1;
  } else {
    while (i < value.size() && value[i] != ':') {
      if (value[i] == '%') {
        if (i + 2 >= value.size() || !HexDigit(value[i + 1]) || !HexDigit(value[i + 2])) {
          return false;
        }
        i += 3;
      } else if (RegNameByte(value[i])) {
        ++i;
      } else {
        return false;
      }
    }
  }
  if (i == value.size()) return true;
  if (value[i] != ':') return false;
  for (++i; i < value.size(); ++i) {
    if (!Digit(value[i])) return false;
  }
  return true;
}

}  // namespace ravelin::transport::http
