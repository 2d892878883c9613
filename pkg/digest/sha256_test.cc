#include "pkg/digest/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace ravelin::digest {
namespace {

// FIPS 180-2's examples and the digest of nothing.
TEST(Sha256Hex, KnownDigests) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex(std::string(1'000'000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The raw digest and a prefix of it in hex, as the token names use it.
TEST(Sha256, RawAndPrefixInHex) {
  std::optional<Sha256Digest> d = Sha256("abc");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ((*d)[0], 0xba);
  EXPECT_EQ(Hex(*d), Sha256Hex("abc"));
  EXPECT_EQ(Hex(*d, 6), "ba7816bf8f01");
  EXPECT_EQ(Hex(*d, 99), Sha256Hex("abc"));
}

}  // namespace
}  // namespace ravelin::digest
