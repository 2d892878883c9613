/*
 * Turns bytes into padded base64 and back. Encoding cuts each three bytes into four sextets;
 * decoding shifts sextets into an accumulator and takes a byte out once eight bits are there. A
 * character outside the alphabet, even a line break, fails the whole decode.
 */
#include "pkg/encoding/base64.h"

#include <array>
#include <cstdint>

namespace ravelin::encoding {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c, bool lenient) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || (lenient && c == '-')) return 62;
  if (c == '/' || (lenient && c == '_')) return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = static_cast<uint8_t>(data[i]) << 16 |
                       static_cast<uint8_t>(data[i + 1]) << 8 | static_cast<uint8_t>(data[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  const size_t rest = data.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint8_t>(data[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(data[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text, bool lenient) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '=' && text.size() - end < 2) --end;
  const size_t padding = text.size() - end;
  // Lenient text may leave padding out, but padding that is there must complete a group of four:
  // "QQ" passes when lenient, "QQ=" never.
  if (padding > 0 ? text.size() % 4 != 0 : (!lenient && text.size() % 4 != 0)) {
    return std::nullopt;
  }
  if (end % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(end / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < end; ++i) {
    const int s = Sextet(text[i], lenient);
    if (s < 0) return std::nullopt;
    // Bytes already taken out shift off the top; only the low `bits` bits still count.
    acc = acc << 6 | static_cast<uint32_t>(s);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Bits left over must be zero: "QQ==" leaves 0000 and gives "A", "QR==" leaves 0001 and fails.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace ravelin::encoding
