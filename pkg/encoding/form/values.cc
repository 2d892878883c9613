/*
 * Converts between URL-encoded text and a map from names to values. The parser splits at "&" and
 * "=" before it unescapes either side, so an escaped separator stays part of the name or value.
 * QueryEscape is its counterpart for a single name or value.
 */
#include "pkg/encoding/form/values.h"

#include <fmt/format.h>

#include "pkg/text/quote.h"
#include "pkg/text/unescape.h"

namespace ravelin::encoding::form {
namespace {

Result<std::string> Unescape(std::string_view s) {
  std::string out;
  if (size_t bad = text::Unescape(s, /*plus_is_blank=*/true, &out); bad != std::string_view::npos) {
    // substr stops at the end of the text, so a cut-off escape such as "%4" is quoted as it is.
    return Fail(fmt::format("invalid URL escape {}", text::Quote(s.substr(bad, 3))));
  }
  return out;
}

bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

}  // namespace

Result<Values> ParseQuery(std::string_view query) {
  Values values;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The npos case needs its own branch: npos + 1 wraps to 0, and the loop would then read the
    // same text forever.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    auto name = Unescape(pair.substr(0, eq));
    if (!name) return Fail(name.error());
    auto value = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) return Fail(value.error());
    values[*name].push_back(std::move(*value));
  }
  return values;
}

std::string QueryEscape(std::string_view s) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    // Plain char may be signed; without the cast a byte such as 0xE9 could be negative and its
    // shift would index outside kHex. As unsigned it gives 14 and 9, written "%E9".
    const auto c = static_cast<unsigned char>(ch);
    if (Unreserved(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

}  // namespace ravelin::encoding::form
