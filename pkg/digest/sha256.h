#pragma once
// The SHA-256 digest that operators compare with `sha256sum FILE`.

#include <string>
#include <string_view>

namespace ravelin::digest {

// The digest of `data` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);

}  // namespace ravelin::digest
