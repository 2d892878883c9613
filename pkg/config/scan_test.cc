/*
 * Runs ScanTree on hand-built trees and checks the fixture message it fills. The tests go from
 * accepted values through ignored keys and nulls to refusals, whose exact text is compared. The
 * helpers M and WithPush build the nested maps, so that a case has to spell out only the
 * remote.push keys it is about.
 */
#include "pkg/config/scan.h"

#include <gtest/gtest.h>

#include <cmath>

#include "encoding/testing/fixture.pb.h"

namespace ravelin::config {
namespace {

using encoding::Map;
using encoding::Value;

// Emplacing into the storage settles that the Value holds a Map, whatever the braces at the call
// look like.
Value M(Map m) {
  Value v;
  v.storage().emplace<Map>(std::move(m));
  return v;
}

// A tree with `push` as the remote.push section.
Map WithPush(Map push) {
  Map remote;
  remote.emplace("push", Value(std::move(push)));
  Map root;
  root.emplace("remote", Value(std::move(remote)));
  return root;
}

// Durations are split into whole seconds and nanoseconds: "2s" gives 2 and 0, "0.5s" gives 0 and
// 500000000.
TEST(ScanTree, ReadsEveryKey) {
  const Map tree = {
      {"remote", M({{"push", M({{"enable", Value(true)},
                                {"network", Value(std::string("tcp"))},
                                {"addr", Value(std::string("127.0.0.1:8000"))},
                                {"timeout", Value(std::string("2s"))}})},
                    {"pull", M({{"network", Value(std::string("tcp"))},
                                {"addr", Value(std::string("127.0.0.1:9000"))},
                                {"timeout", Value(std::string("0.5s"))}})}})},
  };
  fixture::Settings bc;
  auto r = ScanTree(tree, &bc);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_TRUE(bc.remote().push().enable());
  EXPECT_EQ(bc.remote().push().network(), "tcp");
  EXPECT_EQ(bc.remote().push().addr(), "127.0.0.1:8000");
  EXPECT_EQ(bc.remote().push().timeout().seconds(), 2);
  EXPECT_EQ(bc.remote().push().timeout().nanos(), 0);
  EXPECT_EQ(bc.remote().pull().addr(), "127.0.0.1:9000");
  EXPECT_EQ(bc.remote().pull().timeout().seconds(), 0);
  EXPECT_EQ(bc.remote().pull().timeout().nanos(), 500000000);
}

// "adress" and "Enable" come close to the fields addr and enable but must not match them: a lookup
// that ignored case would set enable to true.
TEST(ScanTree, IgnoresUnknownKeysAndNulls) {
  const Map tree = {
      {"logging", M({{"level", Value(std::string("debug"))}})},
      {"remote", M({{"push", M({{"adress", Value(std::string("127.0.0.1:1"))},
                                {"Enable", Value(true)},
                                {"enable", Value()},
                                {"timeout", Value()}})},
                    {"pull", Value()}})},
  };
  fixture::Settings bc;
  auto r = ScanTree(tree, &bc);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  ASSERT_TRUE(bc.has_remote());
  // A map makes its message present even when every key in it is ignored or null, whereas the null
  // under "pull" leaves that message absent.
  ASSERT_TRUE(bc.remote().has_push());
  EXPECT_EQ(bc.remote().push().addr(), "");
  EXPECT_FALSE(bc.remote().push().enable());
  EXPECT_FALSE(bc.remote().push().has_timeout());
  EXPECT_FALSE(bc.remote().has_pull());
}

// An empty tree is still replayed as the start and end of an object, so it succeeds and sets
// nothing.
TEST(ScanTree, EmptyTreeGivesNoServer) {
  fixture::Settings bc;
  ASSERT_TRUE(ScanTree({}, &bc).has_value());
  EXPECT_FALSE(bc.has_remote());
}

// Each case puts a single key under remote.push, so a refusal can come only from that key's value.
TEST(ScanTree, RefusesValuesOfTheWrongForm) {
  struct Case {
    std::string name;
    Map push;
  };
  const Case cases[] = {
      {"milliseconds", {{"timeout", Value(std::string("500ms"))}}},
      {"minutes", {{"timeout", Value(std::string("1m"))}}},
      {"bare number as duration", {{"timeout", Value(encoding::Number{"2"})}}},
      {"number text as duration", {{"timeout", Value(std::string("2"))}}},
      {"yes as boolean", {{"enable", Value(std::string("yes"))}}},
      {"true as text", {{"enable", Value(std::string("true"))}}},
      {"number as address", {{"addr", Value(encoding::Number{"8000"})}}},
      {"list as network", {{"network", Value(encoding::List{})}}},
  };
  for (const Case& c : cases) {
    fixture::Settings bc;
    EXPECT_FALSE(ScanTree(WithPush(c.push), &bc).has_value()) << c.name;
  }
}

// The address holds a quote, a backslash, a line break, a control byte, a tab and a two-byte UTF-8
// letter. JSON text would need escapes for the first five; the replay passes the string to the
// binder as it is, so it must arrive byte for byte.
TEST(ScanTree, TextNeedingEscapesReadsBackUnchanged) {
  const std::string addr = "q\"b\\\n\x01\t\xc3\xa9";
  Map tree = WithPush({{"addr", Value(addr)}});
  tree["other"] =
      M({{"d", Value(encoding::Number{"0.5"})}, {"l", Value(encoding::List{Value(true)})}});
  fixture::Settings bc;
  auto r = ScanTree(tree, &bc);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(bc.remote().push().addr(), addr);
}

// Numbers are converted only by the field that reads them: under keys the schema does not
// have, nothing is refused, however big or deep.
TEST(ScanTree, IgnoresWhateverNoFieldReads) {
  // The largest double is about 1.8e308, so any attempt to convert 1e400 would overflow.
  Value deep(encoding::Number{"1e400"});
  // Each turn wraps the value in one more list. Moving it in and out adds a level without copying
  // those below, which would make the loop quadratic.
  for (int i = 0; i < 100'000; ++i) {
    Value outer(encoding::List{});
    outer.as<encoding::List>().push_back(std::move(deep));
    deep = std::move(outer);
  }
  // The four values take different ways through Replay: the two oversized numbers go out as raw
  // numbers, "Infinity" as a string, and the nested lists as 100,000 array starts and ends.
  for (const Value& v : {Value(encoding::Number{"1e400"}), Value(encoding::Number{"Infinity"}),
                         Value(encoding::Number{std::string(400, '9')}), deep}) {
    Map tree = WithPush({{"addr", Value(std::string("127.0.0.1:1"))}, {"note", v}});
    // The same value is tried at two depths: beside a known field inside push, and at the root.
    tree["comment"] = v;
    fixture::Settings bc;
    auto r = ScanTree(tree, &bc);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(bc.remote().push().addr(), "127.0.0.1:1");
  }
}

// A refusal names the key path, never a position in a text the operator did not write, and
// leaves the record as it was.
TEST(ScanTree, RefusalsNameTheKeyPath) {
  struct Case {
    Map push;
    std::string error;
  };
  // The list case expects its text to end at "[": the refusal shows the bracket that opens the
  // list, not the element inside.
  for (const Case& c : std::vector<Case>{
           {{{"timeout", Value(std::string("1m"))}},
            R"(config: remote.push.timeout: invalid value for field "timeout": invalid duration )"
            R"("1m")"},
           {{{"enable", Value(std::string("yes"))}},
            R"(config: remote.push.enable: invalid value for bool field "enable": "yes")"},
           {{{"addr", Value(encoding::Number{"8000"})}},
            R"(config: remote.push.addr: invalid value for string field "addr": 8000)"},
           {{{"network", Value(encoding::List{Value(std::string("tcp"))})}},
            R"(config: remote.push.network: invalid value for string field "network": [)"},
       }) {
    fixture::Settings bc;
    // Set beforehand to show that a failed scan does not touch the record, even when the refused
    // key is addr itself.
    bc.mutable_remote()->mutable_push()->set_addr("kept");
    auto r = ScanTree(WithPush(c.push), &bc);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error().Text(), c.error);
    EXPECT_EQ(bc.remote().push().addr(), "kept");
  }
}

}  // namespace
}  // namespace ravelin::config
