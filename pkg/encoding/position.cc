/*
 * Turns byte offsets into error text by scanning the document from its start.
 */
#include "pkg/encoding/position.h"

#include <fmt/format.h>

#include <algorithm>

#include "pkg/text/quote.h"

namespace ravelin::encoding {

std::string Position(std::string_view data, size_t offset) {
  // An offset past the end gives the position just after the last byte.
  offset = std::min(offset, data.size());
  size_t line = 1;
  size_t column = 1;
  for (size_t i = 0; i < offset; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xc0) != 0x80) {
      // UTF-8 continuation bytes (10xxxxxx) do not count: in "é=" the "=" at offset 2 is column 2.
      ++column;
    }
  }
  return fmt::format("line {} column {}", line, column);
}

std::string Found(std::string_view data, size_t offset) {
  if (offset >= data.size()) return "end of input";
  const text::Rune r = text::DecodeRune(data.substr(offset));
  return text::Quote(data.substr(offset, r.size));
}

}  // namespace ravelin::encoding
