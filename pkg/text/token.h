#pragma once
// The bytes of an HTTP token and of a decimal number, alike for every reader of a request
// line, a header name or a header value.

#include <array>

namespace ravelin::text {

// '0' to '9'.
constexpr bool Digit(char c) { return c >= '0' && c <= '9'; }

namespace token_internal {

// One lookup a byte rather than a search of the separators.
constexpr std::array<bool, 256> TokenTable() {
  std::array<bool, 256> set{};
  for (int c = 0; c < 256; ++c) {
    set[c] = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  }
  for (char c : "!#$%&'*+-.^_`|~") {
    if (c != '\0') set[static_cast<unsigned char>(c)] = true;
  }
  return set;
}

inline constexpr std::array<bool, 256> kTokenBytes = TokenTable();

}  // namespace token_internal

// A byte of an HTTP token (RFC 9110 tchar): a letter, a digit or one of !#$%&'*+-.^_`|~.
constexpr bool TokenByte(char c) {
  return token_internal::kTokenBytes[static_cast<unsigned char>(c)];
}

}  // namespace ravelin::text
