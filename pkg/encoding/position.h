#pragma once
// Positions in a document, for error texts: "line 3 column 7" from a byte offset, counted
// only when an error is reported.

#include <cstddef>
#include <string>
#include <string_view>

namespace ravelin::encoding {

// "line L column C" (both from 1; columns count characters) of byte `offset` in `data`.
std::string Position(std::string_view data, size_t offset);

// The character at `offset` quoted, or "end of input".
std::string Found(std::string_view data, size_t offset);

}  // namespace ravelin::encoding
