/*
 * Checks the lookup by exact name, and which codecs can give a configuration tree.
 */
#include <gtest/gtest.h>

#include <string>

#include "pkg/encoding/codec.h"
#include "pkg/encoding/testing/tree.h"

namespace ravelin::encoding {
namespace {

TEST(Registry, FindsEachCodecByItsExactLowerCaseName) {
  for (const std::string name : {"json", "proto", "x-www-form-urlencoded", "xml", "yaml"}) {
    const Codec* c = GetCodec(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->Name(), name);
  }
  // Other letter case, a short form, a trailing space and the empty name must all miss.
  for (const std::string name : {"JSON", "Yaml", "yml", "json ", "", "toml"}) {
    EXPECT_EQ(GetCodec(name), nullptr) << name;
  }
}

TEST(Registry, OnlyYamlAndJsonGiveTrees) {
  for (const std::string name : {"json", "yaml"}) {
    // A JSON object is also a YAML flow mapping, so both codecs must give the same tree, with the
    // number kept as the text "1".
    auto tree = GetCodec(name)->UnmarshalTree("{\"a\": 1}");
    ASSERT_TRUE(tree.has_value()) << name;
    EXPECT_EQ(*tree, Value(Map{{"a", Value(Number{"1"})}})) << name;
  }
  for (const std::string name : {"proto", "xml", "x-www-form-urlencoded"}) {
    auto tree = GetCodec(name)->UnmarshalTree("a: 1");
    ASSERT_FALSE(tree.has_value()) << name;
    EXPECT_TRUE(tree.error().Text().starts_with(name + ": ")) << tree.error().Text();
  }
}

}  // namespace
}  // namespace ravelin::encoding
