/*
 * Tests the decoder in two layers. DecodeWith runs on fake codecs that ignore the content and
 * return a fixed tree or error, which isolates the choice of codec and the treatment of its
 * result. NormalDecoder then runs on real YAML and JSON text with the registered codecs. Both
 * layers build their items with Item, which derives the format from the key, and walk tables in
 * which an empty error means that the call must succeed.
 */
#include "pkg/contrib/confdecoder/normal_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>

namespace ravelin::confdecoder {
namespace {

using encoding::Map;
using encoding::Value;

// Gives back the tree it was made with, or fails like a codec that cannot make trees.
class FakeCodec final : public encoding::Codec {
 public:
  // The tree argument may also carry an error, as for xml and proto below; UnmarshalTree then
  // returns that error whatever the input.
  FakeCodec(std::string name, Result<Value> tree) : name_(std::move(name)), tree_(tree) {}
  std::string_view Name() const override { return name_; }
  // DecodeWith calls only Name and UnmarshalTree, so the message conversions need no real result.
  Result<std::string> Marshal(const google::protobuf::Message&) const override {
    return Fail("not used");
  }
  Result<void> Unmarshal(std::string_view, google::protobuf::Message*) const override {
    return Fail("not used");
  }
  Result<Value> UnmarshalTree(std::string_view) const override { return tree_; }

 private:
  std::string name_;
  Result<Value> tree_;
};

// Wraps a map as a Value, so that expected trees can nest one mapping inside another.
Value M(Map m) {
  Value v;
  v.storage().emplace<Map>(std::move(m));
  return v;
}

// The tree names the format it was made for, so a case can tell which codec was chosen.
Value TreeFrom(const std::string& format) {
  Value v;
  v.storage().emplace<Map>(Map{{"from", Value(format)}});
  return v;
}

// A registry that, like the real one may, matches names in any case.
const encoding::Codec* FakeLookup(std::string_view name) {
  // Built once and never deleted, so the codec pointers handed out stay valid until the process
  // ends.
  static const auto* codecs = new std::map<std::string, FakeCodec>{
      {"yaml", FakeCodec("yaml", TreeFrom("yaml"))},
      {"json", FakeCodec("json", TreeFrom("json"))},
      {"xml", FakeCodec("xml", Fail("xml: cannot decode a tree"))},
      {"proto", FakeCodec("proto", Fail("proto: cannot decode a tree"))},
  };
  std::string lower(name);
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char may hold.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  // A lookup of YAML finds the yaml codec here, so the refusal of config.YAML must come from the
  // name comparison in DecodeWith.
  auto it = codecs->find(lower);
  return it == codecs->end() ? nullptr : &it->second;
}

config::KeyValue Item(const std::string& key) {
  // The format is the text after the last dot: config.yaml.bak gives bak, config.yaml~ gives
  // yaml~, and notes, without a dot, gives an empty format.
  size_t dot = key.rfind('.');
  return {key, "content", dot == std::string::npos ? "" : key.substr(dot + 1)};
}

TEST(DecodeWith, ChoosesByFormatAndPassesOverLeftovers) {
  struct Case {
    std::string key;
    std::optional<std::string> decoded_by;  // nothing: passed over
    std::string error;
  };
  // With neither a codec nor an error, a case expects success and an empty tree. The key
  // .hidden.yaml has the usable format yaml, so only its leading dot gets it passed over.
  const Case cases[] = {
      {"config.yaml", "yaml", ""},
      {"config.json", "json", ""},
      {"config.yml", std::nullopt, "unsupported key: config.yml format: yml"},
      {"config.YAML", std::nullopt, "unsupported key: config.YAML format: YAML"},
      {"config.yaml.bak", std::nullopt, "unsupported key: config.yaml.bak format: bak"},
      {"config.toml", std::nullopt, "unsupported key: config.toml format: toml"},
      {"config.xml", std::nullopt, "xml: cannot decode a tree"},
      {"config.proto", std::nullopt, "proto: cannot decode a tree"},
      {"config.yaml~", std::nullopt, ""},
      {"notes", std::nullopt, ""},
      {"x.swp", std::nullopt, ""},
      {".config.yaml.swp", std::nullopt, ""},
      {"x.yamlswp", std::nullopt, ""},
      {".hidden.yaml", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    Map tree;
    auto r = DecodeWith(FakeLookup, Item(c.key), &tree);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value()) << c.key;
      EXPECT_EQ(r.error().Text(), c.error);
      // A failed decode must leave the caller's tree as it was, here empty.
      EXPECT_TRUE(tree.empty()) << c.key;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.key << ": " << r.error().Text();
    if (c.decoded_by) {
      EXPECT_EQ(tree, (Map{{"from", Value(*c.decoded_by)}})) << c.key;
    } else {
      EXPECT_TRUE(tree.empty()) << c.key;
    }
  }
}

TEST(DecodeWith, TopLevelMustBeAMapping) {
  // Makes a lookup that returns the same codec for any name. It holds the codec by reference, so
  // the codec must outlive it; the named locals below do.
  auto only = [](const FakeCodec& codec) {
    return [&codec](std::string_view) -> const encoding::Codec* { return &codec; };
  };
  Map tree;
  // A default Value is null and stands for a document holding nothing, which is success and not a
  // missing mapping.
  const FakeCodec nothing("yaml", Value());
  EXPECT_TRUE(DecodeWith(only(nothing), Item("empty.yaml"), &tree).has_value());
  EXPECT_TRUE(tree.empty());

  Value list_doc;
  // Even an empty list is refused: the kind of the top level counts, not its size.
  list_doc.storage().emplace<encoding::List>();
  const FakeCodec list("yaml", list_doc);
  auto r = DecodeWith(only(list), Item("list.yaml"), &tree);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "yaml: the top level of list.yaml is not a mapping");

  const FakeCodec text("yaml", Value(std::string("text")));
  EXPECT_FALSE(DecodeWith(only(text), Item("text.yaml"), &tree).has_value());
}

// The registered codecs, file by file.
TEST(NormalDecoder, DecodesWithTheRegisteredCodecs) {
  const std::string yaml = "server:\n  http:\n    addr: 127.0.0.1:8000\n    enable: true\n";
  const std::string json = R"({"server":{"http":{"addr":"127.0.0.1:8000","enable":true}}})";
  // One expected tree serves both texts, since the YAML and the JSON spell the same nested
  // mapping.
  const Map want = {{"server", M({{"http", M({{"addr", Value(std::string("127.0.0.1:8000"))},
                                              {"enable", Value(true)}})}})}};
  struct Case {
    std::string key;
    std::string content;
    bool decoded;  // else passed over
    std::string error;
  };
  // The passed-over items hold text that would not parse, so their success shows that the content
  // was never decoded.
  const Case cases[] = {
      {"config.yaml", yaml, true, ""},
      {"config.json", json, true, ""},
      {"config.yml", yaml, false, "unsupported key: config.yml format: yml"},
      {"config.YAML", yaml, false, "unsupported key: config.YAML format: YAML"},
      {"config.yaml.bak", yaml, false, "unsupported key: config.yaml.bak format: bak"},
      {"config.toml", yaml, false, "unsupported key: config.toml format: toml"},
      {"config.yaml~", "{{ not yaml", false, ""},
      {"notes", "{{ not yaml", false, ""},
      {"x.swp", "{{ not yaml", false, ""},
      {".hidden.yaml", "{{ not yaml", false, ""},
  };
  for (const Case& c : cases) {
    Map tree;
    config::KeyValue item = Item(c.key);
    // Replaces the fixed text that Item puts in, which only the fake codecs can ignore.
    item.value = c.content;
    auto r = NormalDecoder(item, &tree);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value()) << c.key;
      EXPECT_EQ(r.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.key << ": " << r.error().Text();
    EXPECT_EQ(tree, c.decoded ? want : Map{}) << c.key;
  }
}

TEST(NormalDecoder, DocumentRules) {
  Map tree;
  // The last of equal keys wins in JSON; YAML refuses them.
  ASSERT_TRUE(NormalDecoder({"c.json", R"({"a":1,"a":2})", "json"}, &tree).has_value());
  // The number is compared through its text, "2", not through a converted integer.
  EXPECT_EQ(tree.at("a"), Value(encoding::Number{"2"}));
  EXPECT_FALSE(NormalDecoder({"c.yaml", "a: 1\na: 2\n", "yaml"}, &tree).has_value());

  // A YAML file without a document gives an empty tree.
  for (const char* empty : {"", "# only a comment\n"}) {
    // A fresh map is needed here: the outer tree still holds the key a from the JSON document.
    Map t;
    ASSERT_TRUE(NormalDecoder({"c.yaml", empty, "yaml"}, &t).has_value()) << empty;
    EXPECT_TRUE(t.empty());
  }

  // The top level must be a mapping; documents that do not parse fail.
  for (auto [key, content] :
       std::initializer_list<std::pair<const char*, const char*>>{{"c.yaml", "- a\n- b\n"},
                                                                  {"c.json", "[1,2]"},
                                                                  {"c.json", R"({"a":)"},
                                                                  {"c.yaml", "a: [1\n"},
                                                                  {"c.xml", "<a/>"},
                                                                  {"c.proto", ""}}) {
    Map t;
    // For c.yaml the last dot is at index 1, so the format is the text from index 2, yaml.
    std::string k(key);
    EXPECT_FALSE(NormalDecoder({k, content, k.substr(k.rfind('.') + 1)}, &t).has_value())
        << key << " " << content;
  }
}

}  // namespace
}  // namespace ravelin::confdecoder
