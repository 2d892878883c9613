#pragma once
// Percent-decoding of URL parts: paths, query strings, form bodies, W3C baggage values.

#include <string>
#include <string_view>

namespace ravelin::text {

// Decodes the %XX escapes of `s` into `out` (replacing its content), and "+" as a blank when
// `plus_is_blank` (query strings and form bodies). Gives std::string_view::npos when all of `s`
// decoded, else the offset of the first "%" not followed by two hex digits.
size_t Unescape(std::string_view s, bool plus_is_blank, std::string* out);

}  // namespace ravelin::text
