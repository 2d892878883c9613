#pragma once
// The SHA-256 digest that operators compare with `sha256sum FILE`.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ravelin::digest {

using Sha256Digest = std::array<uint8_t, 32>;

// The digest of `data`; none when libcrypto cannot make one (it fails only when it cannot
// allocate its context).
std::optional<Sha256Digest> Sha256(std::string_view data);

// The first `bytes` of `digest` as lower-case hexadecimal digits.
std::string Hex(const Sha256Digest& digest, size_t bytes = 32);

// The digest of `data` as 64 lower-case hexadecimal digits; empty when there is none.
std::string Sha256Hex(std::string_view data);

}  // namespace ravelin::digest
