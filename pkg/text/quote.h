#pragma once
// Quote prints a text the way messages quote values: in double quotes, with the quote and
// backslash escaped, \a \b \f \n \r \t \v for those controls, \xNN for other control bytes
// and for bytes that are not valid UTF-8, \uNNNN for non-printable characters, and every
// printable character, Chinese text included, unchanged.

#include <string>
#include <string_view>

namespace ravelin::text {

std::string Quote(std::string_view s);

// Decodes one UTF-8 sequence at the start of `s`. Returns the code point and its length,
// or {-1, 1} for an invalid or truncated sequence (overlong forms and surrogates included).
struct Rune {
  int32_t value;
  int size;
};
Rune DecodeRune(std::string_view s);

bool ValidUtf8(std::string_view s);

}  // namespace ravelin::text
