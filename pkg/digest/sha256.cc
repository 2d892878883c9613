#include "pkg/digest/sha256.h"

#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace ravelin::digest {

std::string Sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // EVP_Digest fails only when it cannot allocate its context; the digest then reads as
  // empty, which no real one is.
  if (EVP_Digest(data.data(), data.size(), md, &size, EVP_sha256(), nullptr) != 1) return "";
  constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[md[i] >> 4];
    hex += kHex[md[i] & 0xf];
  }
  return hex;
}

}  // namespace ravelin::digest
