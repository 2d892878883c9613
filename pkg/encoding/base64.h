#pragma once
// Base64 for bytes fields (RFC 4648).

#include <optional>
#include <string>
#include <string_view>

namespace ravelin::encoding {

// The standard alphabet with padding.
std::string Base64Encode(std::string_view data);

// Reads the standard alphabet with padding; with `lenient`, also the URL-safe alphabet and
// text without padding (as proto3 JSON allows). nullopt when `text` is not Base64.
std::optional<std::string> Base64Decode(std::string_view text, bool lenient);

}  // namespace ravelin::encoding
