/*
 * Hashes a whole byte string in one libcrypto call and writes digests as hex; a failed hash is
 * nullopt, which Sha256Hex turns into an empty string.
 */
#include "pkg/digest/sha256.h"

#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace ravelin::digest {

std::optional<Sha256Digest> Sha256(std::string_view data) {
  Sha256Digest d{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), d.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != d.size()) {
    return std::nullopt;
  }
  return d;
}

std::string Hex(const Sha256Digest& digest, size_t bytes) {
  constexpr char kHex[] = "0123456789abcdef";
  // A count above 32 is cut, so the loop stays inside the array.
  bytes = std::min(bytes, digest.size());
  std::string hex;
  hex.reserve(2 * bytes);
  for (size_t i = 0; i < bytes; ++i) {
    // High half first: 0xba gives 'b', then 'a'.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}

std::string Sha256Hex(std::string_view data) {
  std::optional<Sha256Digest> d = Sha256(data);
  return d ? Hex(*d) : std::string();
}

}  // namespace ravelin::digest
