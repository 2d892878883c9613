/*
 * Holds the binary codec to protobuf's own encoding, byte for byte, and checks that malformed
 * input is refused with one fixed error text.
 */
#include <gtest/gtest.h>

#include "pkg/encoding/proto/codec.h"
#include "pkg/encoding/testing/messages.h"

namespace ravelin::encoding::proto {
namespace {

using encoding::testing::Equal;

TEST(ProtoCodec, RoundTripsTheStandardEncoding) {
  const ProtoCodec codec;
  fixture::Envelope req;
  *req.mutable_catalog() = encoding::testing::FullCatalog();
  auto bytes = codec.Marshal(req);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, req.SerializeAsString());
  fixture::Envelope back;
  ASSERT_TRUE(codec.Unmarshal(*bytes, &back).has_value());
  EXPECT_TRUE(Equal(back, req));
  // An empty message encodes to no bytes; the fallback "x" makes a failed Marshal fail this check
  // too.
  EXPECT_EQ(codec.Marshal(fixture::Empty()).value_or("x"), "");
}

TEST(ProtoCodec, RefusesMalformedDataAndInvalidUtf8) {
  const ProtoCodec codec;
  struct Case {
    const char* name;
    std::string data;
  };
  // The first byte is a tag: 0x0a is field 1 with wire type 2, a length and then data, here
  // announcing 5 bytes where 2 follow. 0x0f is field 1 with wire type 7, which does not exist. The
  // literal is split after \x05 because "ab" would otherwise be read as more hex digits.
  for (const Case& c : {Case{"truncated length", std::string("\x0a\x05"
                                                             "ab",
                                                             4)},
                        Case{"bad wire type", std::string("\x0f", 1)},
                        Case{"invalid UTF-8 in tag", std::string("\x0a\x02\xff\xfe", 4)}}) {
    fixture::Catalog m;
    auto r = codec.Unmarshal(c.data, &m);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(
        r.error().Text(),
        "proto: cannot parse ravelin.fixture.Catalog: invalid wire-format data or invalid UTF-8")
        << c.name;
  }
}

}  // namespace
}  // namespace ravelin::encoding::proto
