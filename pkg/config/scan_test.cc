#include "pkg/config/scan.h"

#include <gtest/gtest.h>

#include <cmath>

#include "conf/conf.pb.h"

namespace ravelin::config {
namespace {

using encoding::Map;
using encoding::Value;

Value M(Map m) {
  Value v;
  v.storage().emplace<Map>(std::move(m));
  return v;
}

// A tree with `http` as the server.http section.
Map WithHttp(Map http) {
  Map server;
  server.emplace("http", Value(std::move(http)));
  Map root;
  root.emplace("server", Value(std::move(server)));
  return root;
}

TEST(ScanTree, ReadsEveryKey) {
  const Map tree = {
      {"server", M({{"http", M({{"enable", Value(true)},
                                {"network", Value(std::string("tcp"))},
                                {"addr", Value(std::string("127.0.0.1:8000"))},
                                {"timeout", Value(std::string("2s"))}})},
                    {"grpc", M({{"network", Value(std::string("tcp"))},
                                {"addr", Value(std::string("127.0.0.1:9000"))},
                                {"timeout", Value(std::string("0.5s"))}})}})},
  };
  conf::Bootstrap bc;
  auto r = ScanTree(tree, &bc);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_TRUE(bc.server().http().enable());
  EXPECT_EQ(bc.server().http().network(), "tcp");
  EXPECT_EQ(bc.server().http().addr(), "127.0.0.1:8000");
  EXPECT_EQ(bc.server().http().timeout().seconds(), 2);
  EXPECT_EQ(bc.server().http().timeout().nanos(), 0);
  EXPECT_EQ(bc.server().grpc().addr(), "127.0.0.1:9000");
  EXPECT_EQ(bc.server().grpc().timeout().seconds(), 0);
  EXPECT_EQ(bc.server().grpc().timeout().nanos(), 500000000);
}

TEST(ScanTree, IgnoresUnknownKeysAndNulls) {
  const Map tree = {
      {"logging", M({{"level", Value(std::string("debug"))}})},
      {"server", M({{"http", M({{"adress", Value(std::string("127.0.0.1:1"))},
                                {"Enable", Value(true)},
                                {"enable", Value()},
                                {"timeout", Value()}})},
                    {"grpc", Value()}})},
  };
  conf::Bootstrap bc;
  auto r = ScanTree(tree, &bc);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  ASSERT_TRUE(bc.has_server());
  ASSERT_TRUE(bc.server().has_http());
  EXPECT_EQ(bc.server().http().addr(), "");
  EXPECT_FALSE(bc.server().http().enable());
  EXPECT_FALSE(bc.server().http().has_timeout());
  EXPECT_FALSE(bc.server().has_grpc());
}

TEST(ScanTree, EmptyTreeGivesNoServer) {
  conf::Bootstrap bc;
  ASSERT_TRUE(ScanTree({}, &bc).has_value());
  EXPECT_FALSE(bc.has_server());
}

TEST(ScanTree, RefusesValuesOfTheWrongForm) {
  struct Case {
    std::string name;
    Map http;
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
    conf::Bootstrap bc;
    EXPECT_FALSE(ScanTree(WithHttp(c.http), &bc).has_value()) << c.name;
  }
}

TEST(ScanTree, TextNeedingEscapesReadsBackUnchanged) {
  const std::string addr = "q\"b\\\n\x01\t\xc3\xa9";
  Map tree = WithHttp({{"addr", Value(addr)}});
  tree["other"] = M({{"d", Value(encoding::Number{"0.5"})}, {"l", Value(encoding::List{Value(true)})}});
  conf::Bootstrap bc;
  auto r = ScanTree(tree, &bc);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(bc.server().http().addr(), addr);
}

// Numbers are converted only by the field that reads them: under keys the schema does not
// have, nothing is refused, however big or deep.
TEST(ScanTree, IgnoresWhateverNoFieldReads) {
  Value deep(encoding::Number{"1e400"});
  for (int i = 0; i < 100'000; ++i) {
    Value outer(encoding::List{});
    outer.as<encoding::List>().push_back(std::move(deep));
    deep = std::move(outer);
  }
  for (const Value& v : {Value(encoding::Number{"1e400"}), Value(encoding::Number{"Infinity"}),
                         Value(encoding::Number{std::string(400, '9')}), deep}) {
    Map tree = WithHttp({{"addr", Value(std::string("127.0.0.1:1"))}, {"note", v}});
    tree["comment"] = v;
    conf::Bootstrap bc;
    auto r = ScanTree(tree, &bc);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(bc.server().http().addr(), "127.0.0.1:1");
  }
}

// A refusal names the key path, never a position in a text the operator did not write, and
// leaves the record as it was.
TEST(ScanTree, RefusalsNameTheKeyPath) {
  struct Case {
    Map http;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{{"timeout", Value(std::string("1m"))}},
            R"(config: server.http.timeout: invalid value for field "timeout": invalid duration )"
            R"("1m")"},
           {{{"enable", Value(std::string("yes"))}},
            R"(config: server.http.enable: invalid value for bool field "enable": "yes")"},
           {{{"addr", Value(encoding::Number{"8000"})}},
            R"(config: server.http.addr: invalid value for string field "addr": 8000)"},
           {{{"network", Value(encoding::List{Value(std::string("tcp"))})}},
            R"(config: server.http.network: invalid value for string field "network": [)"},
       }) {
    conf::Bootstrap bc;
    bc.mutable_server()->mutable_http()->set_addr("kept");
    auto r = ScanTree(WithHttp(c.http), &bc);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error().Text(), c.error);
    EXPECT_EQ(bc.server().http().addr(), "kept");
  }
}

}  // namespace
}  // namespace ravelin::config
