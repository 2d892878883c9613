#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "conf/conf.pb.h"
#include "errors/errors.pb.h"
#include "health.pb.h"
#include "ipvs/v1/ipvs.pb.h"
#include "pkg/encoding/testing/checks.h"
#include "pkg/encoding/testing/messages.h"
#include "pkg/encoding/xml/reader.h"
#include "pkg/encoding/xml/writer.h"

namespace ravelin::encoding::xml {
namespace {

using encoding::testing::CheckReadCases;
using encoding::testing::CheckRoundTrip;
using encoding::testing::NewScalars;
using encoding::testing::ParseText;
using encoding::testing::TwoClusters;

TEST(XmlWrite, ElementsByProtoName) {
  ipvs::v1::VirtualService svc;
  ParseText(R"pb(port: 80
                 scheduler: "a<b&c"
                 real_servers { ip: "198.51.100.11" weight: 1 forward_mode: DSR }
                 real_servers { forward_mode: 9 })pb",
            &svc);
  errors::Status status;
  ParseText(R"pb(code: 400
                 metadata { key: "k" value: "v" })pb",
            &status);
  ipvs::v1::GetIpvsClusterReply empty;
  struct Case {
    const google::protobuf::Message* msg;
    std::string want;
  };
  for (const Case& c : {
           Case{&svc,
                "<VirtualService><port>80</port><protocol>PROTOCOL_UNSPECIFIED</protocol>"
                "<scheduler>a&lt;b&amp;c</scheduler><real_servers><ip>198.51.100.11</ip>"
                "<weight>1</weight><forward_mode>DSR</forward_mode></real_servers>"
                "<real_servers><ip></ip><weight>0</weight><forward_mode>9</forward_mode>"
                "</real_servers></VirtualService>"},
           Case{&status,
                "<Status><code>400</code><reason></reason><message></message><metadata><key>k</key>"
                "<value>v</value></metadata></Status>"},
           Case{&empty, "<GetIpvsClusterReply/>"},
       }) {
    auto out = Marshal(*c.msg);
    ASSERT_TRUE(out.has_value()) << out.error().Text();
    EXPECT_EQ(*out, c.want);
  }
  ipvs::v1::RealServer nul;
  nul.set_ip(std::string("a\0b", 3));
  EXPECT_FALSE(Marshal(nul).has_value());
}

TEST(XmlRead, Cases) {
  CheckReadCases(
      ipvs::v1::IpvsCluster::default_instance(),
      {
          {"json names, unknown elements, blanks kept",
           "<?xml version=\"1.0\"?>\n<Any><peerVip> a </peerVip><comment><x/></comment>"
           "<services><port>443</port><protocol>2</protocol></services><services/></Any>",
           R"pb(peer_vip: " a "
                services { port: 443 protocol: UDP }
                services {})pb",
           ""},
          {"empty element leaves unset", "<c><vip></vip><services><port/></services></c>",
           "services {}", ""},
          {"duplicate field", "<c>\n  <vip>a</vip>\n  <vip>b</vip>\n</c>", "",
           R"(xml: line 3 column 3: duplicate field "vip")"},
          {"bad number", "<c><services><port>x</port></services></c>", "",
           R"(xml: line 1 column 14: parsing field "port": "x" is not a valid uint32)"},
          {"malformed", "<c><vip>a</vi></c>", "", "xml: line 1 column 12: Start-end tags mismatch"},
          {"no element", "", "", "xml: line 1 column 1: No document element found"},
      },
      Unmarshal);
}

TEST(XmlRead, RoundTrips) {
  ipvs::v1::ListIpvsClustersReply list = TwoClusters();
  list.set_next_page_token("<&>\"'");
  errors::Status status;
  ParseText(R"pb(code: 400
                 reason: "CODEC"
                 message: "集群 \"x\"\n\t未找到\001"
                 metadata { key: "a" value: "1" }
                 metadata { key: "" value: "" })pb",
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
                 int_list: [ 5, 6 ]
                 text_list: [ "", "b" ])pb",
            scalars.get());
  conf::Bootstrap boot;
  ParseText("server { grpc { timeout { seconds: -3 } } }", &boot);
  conf::Server::HTTP no_timeout;
  no_timeout.set_enable(true);
  for (const google::protobuf::Message* m : std::vector<const google::protobuf::Message*>{
           &list, &status, &health, scalars.get(), &boot, &no_timeout}) {
    CheckRoundTrip(*m, Marshal, Unmarshal);
  }
}

}  // namespace
}  // namespace ravelin::encoding::xml
