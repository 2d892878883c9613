/*
 * Escapes text for messages and checks UTF-8, one code point at a time. Quote and ValidUtf8 both
 * rely on DecodeRune, which reports a bad sequence as value -1 with size 1. Quote then escapes
 * that single byte and resumes at the next one, while ValidUtf8 stops. Printable decides which of
 * the decoded characters without a short escape are copied and which become hex escapes.
 */
#include "pkg/text/quote.h"

#include <cstdint>

namespace ravelin::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Characters that are not printable although valid: C1 controls, spaces other than the
// ASCII blank, line and paragraph separators, format characters, private use and
// noncharacters.
bool Printable(int32_t r) {
  if (r < 0x20 || r == 0x7f) return false;
  if (r < 0x7f) return true;
  if (r <= 0x9f) return false;
  // The single code points, as a list rather than a line each.
  // clang-format off
  switch (r) {
    case 0xa0: case 0xad: case 0x61c: case 0x6dd: case 0x70f: case 0x180e: case 0x1680:
    case 0x202f: case 0x205f: case 0x3000: case 0xfeff:
      return false;
    default:
      break;
  }
  // clang-format on
  if (r >= 0x600 && r <= 0x605) return false;
  if (r >= 0x2000 && r <= 0x200f) return false;
  if (r >= 0x2028 && r <= 0x202e) return false;
  if (r >= 0x2060 && r <= 0x206f) return false;
  if (r >= 0xe000 && r <= 0xf8ff) return false;
  if (r >= 0xfdd0 && r <= 0xfdef) return false;
  // Catches the last two code points of every plane: 0x1ffff masked with 0xfffe gives 0xfffe, and
  // so does 0xffff.
  if ((r & 0xfffe) == 0xfffe) return false;
  if (r >= 0xfff9 && r <= 0xfffb) return false;
  if (r >= 0xf0000) return false;
  return true;
}

// Writes exactly `digits` digits, highest first and padded with zeros: 0xa0 with four digits gives
// "00a0".
void AppendHex(std::string& out, uint32_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) out += kHex[(v >> (4 * i)) & 0xf];
}

}  // namespace

Rune DecodeRune(std::string_view s) {
  if (s.empty()) return {-1, 1};
  auto b0 = static_cast<uint8_t>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  int len;
  int32_t r;
  // The smallest value that needs this many bytes; a smaller result is an overlong form.
  int32_t min;
  if ((b0 & 0xe0) == 0xc0) {
    len = 2, r = b0 & 0x1f, min = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    len = 3, r = b0 & 0x0f, min = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    len = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  if (s.size() < static_cast<size_t>(len)) return {-1, 1};
  for (int i = 1; i < len; ++i) {
    auto b = static_cast<uint8_t>(s[i]);
    if ((b & 0xc0) != 0x80) return {-1, 1};
    // Each continuation byte adds six bits: for c3 a9, r starts as 3 and becomes 3 << 6 | 0x29,
    // which is 0xe9.
    r = (r << 6) | (b & 0x3f);
  }
  // The bytes c0 af decode to 0x2f, below the two-byte minimum of 0x80, and are refused here.
  if (r < min || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return {-1, 1};
  return {r, len};
}

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Rune r = DecodeRune(s.substr(i));
    if (r.value < 0) return false;
    i += r.size;
  }
  return true;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s.substr(i));
    if (r.value < 0) {
      out += "\\x";
      // The raw byte is taken from the input, since r.value is -1 here.
      AppendHex(out, static_cast<uint8_t>(s[i]), 2);
      i += 1;
      continue;
    }
    i += r.size;
    // An escape per line, as a table.
    // clang-format off
    switch (r.value) {
      // Inside the switch, continue resumes the for loop, so these characters skip the Printable
      // test. The index has already moved on.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    // clang-format on
    if (Printable(r.value)) {
      // The index is already past the character, so its bytes start r.size earlier.
      out.append(s.substr(i - r.size, r.size));
    } else if (r.value < 0x80) {
      out += "\\x";
      AppendHex(out, static_cast<uint32_t>(r.value), 2);
    } else if (r.value < 0x10000) {
      out += "\\u";
      AppendHex(out, static_cast<uint32_t>(r.value), 4);
    } else {
      out += "\\U";
      AppendHex(out, static_cast<uint32_t>(r.value), 8);
    }
  }
  out += '"';
  return out;
}

}  // namespace ravelin::text
