/*
 * Checks the tree operations, mostly with tables of inputs and expected results. Merge, Lookup and
 * Resolve run on small literal trees, PlainText on number texts, and the last test takes Merge and
 * Resolve through maps nested 100,000 deep. The short helpers at the top build the values; as
 * trees compare with ==, a case can state its whole expected result.
 */
#include "pkg/config/tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ravelin::config {
namespace {

using encoding::List;
using encoding::Map;
using encoding::Value;

Value Text(const char* s) { return Value(std::string(s)); }
// Keeps the number as text, so a case can hold a spelling such as 1e400 that no double can
// represent.
Value Num(const char* text) { return Value(encoding::Number{text}); }
Value M(Map m) {
  Value v;
  v.storage().emplace<Map>(std::move(m));
  return v;
}
Value L(List l) {
  Value v;
  v.storage().emplace<List>(std::move(l));
  return v;
}

TEST(Merge, LayersMapsAndReplacesEverythingElse) {
  struct Case {
    std::string name;
    Map dst;
    Map src;
    Map want;
  };
  const Value http_a = M({{"addr", Text("a:1")}, {"network", Text("tcp")}});
  // Every case differs from the others in what meets under one key: map and map merge, while any
  // other pair takes the later value, so a null in src is stored as a null and does not delete the
  // key.
  const Case cases[] = {
      {"later text wins, earlier keys stay",
       {{"server", M({{"http", http_a}})}},
       {{"server", M({{"http", M({{"addr", Text("b:2")}})}})}},
       {{"server", M({{"http", M({{"addr", Text("b:2")}, {"network", Text("tcp")}})}})}}},
      {"empty map changes nothing",
       {{"server", M({{"http", http_a}})}},
       {{"server", M({{"http", M({})}})}},
       {{"server", M({{"http", http_a}})}}},
      {"null replaces",
       {{"server", M({{"http", http_a}})}},
       {{"server", M({{"http", M({{"addr", Value()}})}})}},
       {{"server", M({{"http", M({{"addr", Value()}, {"network", Text("tcp")}})}})}}},
      {"null replaces a whole map",
       {{"server", M({{"http", http_a}})}},
       {{"server", M({{"http", Value()}})}},
       {{"server", M({{"http", Value()}})}}},
      {"a map replaces a scalar and a scalar a map",
       {{"a", Num("1")}, {"b", M({{"c", Num("2")}})}},
       {{"a", M({{"x", Num("3")}})}, {"b", Text("flat")}},
       {{"a", M({{"x", Num("3")}})}, {"b", Text("flat")}}},
      {"lists are replaced, not appended",
       {{"l", L({Num("1"), Num("2")})}},
       {{"l", L({Num("3")})}},
       {{"l", L({Num("3")})}}},
  };
  for (const Case& c : cases) {
    // Merge changes its first argument in place, so it works on a copy of the constant case.
    Map dst = c.dst;
    Merge(&dst, c.src);
    EXPECT_EQ(dst, c.want) << c.name;
  }
}

TEST(Lookup, FollowsNestedMaps) {
  const Map root = {{"server", M({{"grpc", M({{"addr", Text("127.0.0.1:9000")}})}})},
                    {"list", L({Num("1")})}};
  EXPECT_EQ(Lookup(root, "server.grpc.addr"), Text("127.0.0.1:9000"));
  EXPECT_EQ(Lookup(root, "server.grpc"), M({{"addr", Text("127.0.0.1:9000")}}));
  // "addr" holds a text, so a further segment has nothing to descend into.
  EXPECT_EQ(Lookup(root, "server.grpc.addr.port"), std::nullopt);
  EXPECT_EQ(Lookup(root, "server.http.addr"), std::nullopt);
  // Lists are not indexed: "0" is a map key like any other segment, and a list ends the walk.
  EXPECT_EQ(Lookup(root, "list.0"), std::nullopt);
  // The empty path is a single empty key, which this root does not have; it does not stand for the
  // root itself.
  EXPECT_EQ(Lookup(root, ""), std::nullopt);
}

TEST(Resolve, ReplacesReferences) {
  const Map base = {{"server", M({{"grpc", M({{"addr", Text("127.0.0.1:9000")}})},
                                  {"port", Num("8000")},
                                  {"ratio", Num("0.5")},
                                  {"big", Num("1e6")},
                                  {"hex", Num("31")},
                                  {"huge", Num("1e400")},
                                  {"inf", Num("-Infinity")},
                                  {"on", Value(true)},
                                  {"none", Value()},
                                  {"list", L({Num("1")})}})}};
  struct Case {
    std::string in;
    std::string want;
  };
  // Some results follow from where a reference ends. In "${server.network:a:b}" the first colon
  // closes the path, so the default keeps the second one. In "${a\n}${server.port}" the line break
  // rules out the first reference, which stays as written, while the next one is still replaced.
  const Case cases[] = {
      {"${server.grpc.addr}", "127.0.0.1:9000"},
      {"${ server.grpc.addr }", "127.0.0.1:9000"},
      {"tcp://${server.grpc.addr}/x", "tcp://127.0.0.1:9000/x"},
      {"${server.port}", "8000"},
      {"${server.ratio}", "0.5"},
      {"${server.big}", "1e+06"},
      {"${server.huge}", "1e400"},
      {"${server.inf}", "-Inf"},
      {"${server.on}", "true"},
      {"${server.grpc}", ""},
      {"${server.list}", ""},
      {"${server.none:fallback}", "fallback"},
      {"${server.none}", ""},
      {"${server.network:tcp}", "tcp"},
      {"${server.network}", ""},
      {"${server.network:a:b}", "a:b"},
      {"${server.port}-${server.on}", "8000-true"},
      {"$server.port", "$server.port"},
      {"${server.port", "${server.port"},
      {"${a\n}${server.port}", "${a\n}8000"},
      {"${${server.port}}", "}"},
  };
  for (const Case& c : cases) {
    // Each case gets its own copy of the base tree, with its input under the otherwise absent key
    // "x", because Resolve rewrites the tree it is given.
    Map root = base;
    root["x"] = Value(c.in);
    Resolve(&root);
    EXPECT_EQ(root["x"], Value(c.want)) << c.in;
  }
}

TEST(Resolve, ReachesListsAndNestedMapsOnce) {
  // In "$${a}}" the reference starts at the second "$" and ends at the first brace, so the outer
  // "$" and the last "}" stay as plain text around "v".
  Map root = {{"a", Text("v")},
              {"l", L({Text("${a}"), M({{"m", Text("[${a}]")}})})},
              {"self", Text("$${a}}")},
              {"chain", Text("${self}")}};
  Resolve(&root);
  EXPECT_EQ(root["l"], L({Text("v"), M({{"m", Text("[v]")}})}));
  EXPECT_EQ(root["self"], Text("$v}"));
  // References read the tree as it was: the target's own reference is not replaced again.
  EXPECT_EQ(root["chain"], Text("$${a}}"));
}

TEST(PlainText, PrintsNumbersLikeGo) {
  struct Case {
    std::string number;
    std::string want;
  };
  // "1e2" is not an integer to from_chars, which stops at the "e", so it is read as the double 100
  // and printed with exponent 2, in fixed form. The cases around the limits are 0.0001 (exponent
  // -4, fixed), 0.00001 (-5, scientific) and 1234567.0 (6, scientific). The long hexadecimal text
  // fails both conversions and comes back as written.
  for (const Case& c : std::vector<Case>{
           {"-12", "-12"},
           {"0.5", "0.5"},
           {"100.0", "100"},
           {"1e2", "100"},
           {"123456", "123456"},
           {"1234567.0", "1.234567e+06"},
           {"0.0001", "0.0001"},
           {"0.00001", "1e-05"},
           {"9223372036854775808", "9.223372036854776e+18"},
           {"Infinity", "+Inf"},
           {"NaN", "NaN"},
           {"1e400", "1e400"},
           {"0xFFFFFFFFFFFFFFFFF", "0xFFFFFFFFFFFFFFFFF"},
       }) {
    EXPECT_EQ(PlainText(Num(c.number.c_str())), c.want) << c.number;
  }
  EXPECT_EQ(PlainText(Value(false)), "false");
}

// A tree as deep as a file can make it: every walk keeps its stack on the heap.
TEST(Tree, DeepTreesMergeResolveAndFree) {
  // Wraps the leaf in 100,000 maps, each with the single key "a", moving the value at every step
  // so that no level is copied.
  auto deep = [](const char* leaf) {
    Value v = Text(leaf);
    for (int i = 0; i < 100'000; ++i) {
      Value outer(Map{});
      outer.as<Map>().emplace("a", std::move(v));
      v = std::move(outer);
    }
    return v;
  };
  Map dst = {{"a", deep("${x:fallback}")}, {"x", Text("set")}};
  const Map src = {{"a", deep("${x}")}};
  // Both trees have the same shape, so Merge finds a map on each side at every level and goes all
  // the way down to replace the innermost text.
  Merge(&dst, src);
  Resolve(&dst);
  const Value* cursor = &dst.at("a");
  while (cursor->is<Map>()) cursor = &cursor->as<Map>().at("a");
  // The reference sits at the bottom, but its path is looked up from the root, where "x" is.
  EXPECT_EQ(*cursor, Text("set"));
  // The walk follows "a" three times and then misses "b". Leaving the test afterwards destroys
  // both trees, which exercises freeing them at this depth.
  EXPECT_FALSE(Lookup(dst, "a.a.a.b").has_value());
}

}  // namespace
}  // namespace ravelin::config
