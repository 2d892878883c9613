#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "conf/conf.pb.h"
#include "errors/errors.pb.h"
#include "health.pb.h"
#include "ipvs/v1/ipvs.pb.h"
#include "pkg/encoding/json/writer.h"
#include "pkg/encoding/testing/checks.h"
#include "pkg/encoding/testing/messages.h"
#include "pkg/encoding/yaml/reader.h"
#include "pkg/encoding/yaml/tree.h"
#include "pkg/encoding/yaml/writer.h"

namespace ravelin::encoding::yaml {
namespace {

using encoding::testing::CheckReadCases;
using encoding::testing::CheckRoundTrip;
using encoding::testing::NewScalars;
using encoding::testing::ParseText;
using encoding::testing::TwoClusters;

Value Text(const char* s) { return Value(std::string(s)); }
Value Int(int64_t i) { return Value(i); }

TEST(YamlTree, ReadsCoreSchemaScalars) {
  const std::string doc = R"(server:
  http:
    enable: true
    network: tcp
    addr: 0.0.0.0:8000
    timeout: 2s
words: [yes, no, on, off, y, True, FALSE, "true", 'false']
numbers: [80, -5, +7, 0x1F, 0o17, "80", 0.5, 1e3, 9223372036854775808]
nulls: [~, null, Null]
empty:
0x50: port key
)";
  auto got = UnmarshalTree(doc);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(json::MarshalTree(*got).value_or(""),
            R"({"80":"port key","empty":null,"nulls":[null,null,null],)"
            R"("numbers":[80,-5,7,31,15,"80",0.5,1000,9223372036854775808],)"
            R"("server":{"http":{"addr":"0.0.0.0:8000","enable":true,"network":"tcp",)"
            R"("timeout":"2s"}},)"
            R"("words":["yes","no","on","off","y",true,false,"true","false"]})");
  const List& numbers = got->as<Map>().at("numbers").as<List>();
  for (size_t i : {0, 1, 2, 3, 4}) EXPECT_TRUE(numbers[i].is<int64_t>()) << i;
  for (size_t i : {6, 7, 8}) EXPECT_TRUE(numbers[i].is<double>()) << i;
  auto special = UnmarshalTree("[.inf, -.Inf, .NaN, .nan.]");
  ASSERT_TRUE(special.has_value());
  const List& values = special->as<List>();
  EXPECT_EQ(values[0], Value(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(values[1], Value(-std::numeric_limits<double>::infinity()));
  EXPECT_TRUE(std::isnan(values[2].as<double>()));
  EXPECT_EQ(values[3], Text(".nan."));
}

TEST(YamlTree, EdgeDocuments) {
  struct Case {
    std::string doc;
    Value want;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"", Value(Map{}), ""},
           {"# only a comment\n", Value(Map{}), ""},
           {"- 1\n- 2\n", Value(List{Int(1), Int(2)}), ""},
           {"a: 1\n---\nb: 2\n", Value(Map{{"a", Int(1)}}), ""},
           {"a:\n  b: 1\n  c: 2\n  b: 3\n", Value(), R"(yaml: line 4 column 3: duplicate key "b")"},
           {"a: [1, 2\n", Value(), "yaml: line 2 column 1: end of sequence flow not found"},
           {"? [1]\n: x\n", Value(), "yaml: line 1 column 3: a key must be a scalar"},
       }) {
    SCOPED_TRACE(c.doc);
    auto got = UnmarshalTree(c.doc);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(YamlRead, FollowsTheJsonRules) {
  CheckReadCases(
      conf::Bootstrap::default_instance(),
      {
          {"sample",
           "server:\n  http:\n    enable: true\n    network: tcp\n    addr: 0.0.0.0:8000\n"
           "    timeout: 0.5s\n  grpc:\n    addr: \"0.0.0.0:9000\"\n    timeout: 2s\n",
           R"pb(server {
                  http {
                    network: "tcp"
                    addr: "0.0.0.0:8000"
                    timeout { nanos: 500000000 }
                    enable: true
                  }
                  grpc {
                    addr: "0.0.0.0:9000"
                    timeout { seconds: 2 }
                  }
                })pb",
           ""},
          {"no document", "", "", ""},
          {"yes is text", "server:\n  http:\n    enable: yes\n", "",
           R"(yaml: line 3 column 13: invalid value for bool field "enable": "yes")"},
          {"number for addr", "server:\n  http:\n    addr: 8000\n", "",
           R"(yaml: line 3 column 11: invalid value for string field "addr": 8000)"},
          {"milliseconds", "server:\n  grpc:\n    timeout: 500ms\n", "",
           R"(yaml: line 3 column 14: invalid value for field "timeout": invalid duration )"
           R"("500ms")"},
          {"null leaves absent", "server:\n  http: ~\n  grpc:\n", "server {}", ""},
          {"duplicate key", "server:\n  http: {}\n  http: {}\n", "",
           R"(yaml: line 3 column 3: duplicate key "http")"},
          {"key not a scalar", "server:\n  ? [http]\n  : {}\n", "",
           "yaml: line 2 column 5: a key must be a scalar"},
          {"top level not a mapping", "- a\n", "",
           "yaml: line 1 column 1: expected an object for ravelin.conf.Bootstrap, found ["},
      },
      Unmarshal);
  CheckReadCases(ipvs::v1::IpvsCluster::default_instance(),
                 {
                     {"json names, numeric text, enums",
                      "peerVip: 192.0.2.20\nservices:\n  - port: \"443\"\n    protocol: UDP\n"
                      "  - port: 8e1\n    protocol: 2\n    realServers: [{forward_mode: 9}]\n",
                      R"pb(peer_vip: "192.0.2.20"
                           services { port: 443 protocol: UDP }
                           services {
                             port: 80
                             protocol: UDP
                             real_servers { forward_mode: 9 }
                           })pb",
                      ""},
                     {"both names", "peer_vip: a\npeerVip: b\n", "",
                      R"(yaml: line 2 column 1: duplicate field "peerVip")"},
                     {"negative port", "services: [{port: -1}]\n", "",
                      R"(yaml: line 1 column 19: invalid value for uint32 field "port": -1)"},
                 },
                 Unmarshal);
  CheckReadCases(
      *NewScalars(),
      {
          {"integers beyond int64 kept exact",
           "u64: 9223372036854775809\ni64: -9223372036854775808\nint_list: [+7, 0x10, 010]\n",
           "i64: -9223372036854775808 u64: 9223372036854775809 int_list: [ 7, 16, 10 ]", ""},
          {"largest uint64", "u64: 18446744073709551615\n", "u64: 18446744073709551615", ""},
          {"below int64", "i64: -9223372036854775809\n", "",
           R"(yaml: line 1 column 6: invalid value for int64 field "i64": -9223372036854775809)"},
          {"beyond uint64", "u64: 18446744073709551616\n", "",
           R"(yaml: line 1 column 6: invalid value for uint64 field "u64": 18446744073709551616)"},
          {"double out of range", "f64: 1e400\n", "",
           R"(yaml: line 1 column 6: invalid value for double field "f64": 1e400)"},
          {"infinity and fractions", "f64: -.inf\nf32: .5\n", "f64: -inf f32: 0.5", ""},
      },
      Unmarshal);
}

TEST(YamlWrite, WritesEveryFieldUnderProtoNames) {
  ipvs::v1::GetIpvsClusterReply reply;
  ParseText(R"pb(cluster {
                   vip: "true"
                   services { port: 80 protocol: TCP }
                 })pb",
            &reply);
  auto out = Marshal(reply);
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  EXPECT_EQ(*out, R"(cluster:
  vip: "true"
  peer_vip: ""
  priority: ""
  node_ip: ""
  peer_ip: ""
  services:
    - port: 80
      protocol: "TCP"
      scheduler: ""
      real_servers: []
  ldirectord_config_dir: "")");
  EXPECT_EQ(Marshal(ipvs::v1::GetIpvsClusterReply()).value_or(""), "cluster: ~");
  EXPECT_EQ(Marshal(ipvs::v1::CreateIpvsClusterReply()).value_or(""), "{}");
}

TEST(YamlWrite, RoundTrips) {
  ipvs::v1::ListIpvsClustersReply list = TwoClusters();
  errors::Status status;
  ParseText(R"pb(code: 400
                 reason: "CODEC"
                 message: "集群 \"x\"\n\t未找到: yes"
                 metadata { key: "null" value: "~" }
                 metadata { key: "" value: "0x1F" })pb",
            &status);
  api::health::HealthReply health;
  ParseText(R"pb(status: DOWN
                 components { key: "Data" value: UP })pb",
            &health);
  auto scalars = NewScalars();
  ParseText(R"pb(i64: -9223372036854775808
                 u64: 18446744073709551615
                 f64: -inf
                 f32: 0.1
                 data: "\x01\xff"
                 by_id { key: -1 value: "a" }
                 children { key: "d" }
                 children {
                   key: "c"
                   value { i32: 1 text_list: "x" }
                 }
                 int_list: 5
                 text_list: "")pb",
            scalars.get());
  conf::Bootstrap boot;
  ParseText("server { http { timeout { seconds: 1 nanos: 5 } enable: true } }", &boot);
  conf::Server::HTTP no_timeout;
  no_timeout.set_enable(true);
  for (const google::protobuf::Message* m : std::vector<const google::protobuf::Message*>{
           &list, &status, &health, scalars.get(), &boot, &no_timeout}) {
    CheckRoundTrip(*m, Marshal, Unmarshal);
  }
}

}  // namespace
}  // namespace ravelin::encoding::yaml
