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
using encoding::testing::RoundTripMessages;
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
          {"line ends as sent", "<c><vip>a\r\nb\rc&#13;</vip></c>", R"pb(vip: "a\r\nb\rc\r")pb",
           ""},
          {"empty element leaves unset", "<c><vip></vip><services><port/></services></c>",
           "services {}", ""},
          {"duplicate field", "<c>\n  <vip>a</vip>\n  <vip>b</vip>\n</c>", "",
           R"(xml: line 3 column 3: duplicate field "vip")"},
          {"enum number without a name, as the writer writes it",
           "<c><services><protocol>9</protocol></services></c>", "services { protocol: 9 }", ""},
          {"enum name that names no value", "<c><services><protocol>udp</protocol></services></c>",
           "", R"(xml: line 1 column 14: parsing field "protocol": "udp" is not a valid value)"},
          {"bad number", "<c><services><port>x</port></services></c>", "",
           R"(xml: line 1 column 14: parsing field "port": "x" is not a valid uint32)"},
          {"text that is not UTF-8", "<c><vip>\xc0\xaf</vip></c>", "",
           R"(xml: line 1 column 4: parsing field "vip": "\xc0\xaf" is not a valid UTF-8 text)"},
          {"malformed", "<c><vip>a</vi></c>", "", "xml: line 1 column 12: Start-end tags mismatch"},
          {"no element", "", "", "xml: line 1 column 1: No document element found"},
      },
      Unmarshal);
}

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Elements that name no field are skipped at any depth; nesting in fields stops at the limit.
TEST(XmlRead, MapKeys) {
  CheckReadCases(
      *NewScalars(),
      {
          {"each key once",
           "<s><by_id><key>7</key><value>a</value></by_id><children><key>7</key></children>"
           "<by_id><key>-7</key><value>b</value></by_id></s>",
           R"pb(by_id { key: 7 value: "a" }
                by_id { key: -7 value: "b" }
                children {
                  key: "7"
                  value {}
                })pb",
           ""},
          {"a key given twice, however it is spelt",
           "<s><by_id><key>7</key><value>a</value></by_id><children><key>7</key></children>"
           "<by_id><key>07</key><value>b</value></by_id></s>",
           "", R"(xml: line 1 column 87: duplicate key "7" in map field "by_id")"},
      },
      Unmarshal);
}

TEST(XmlRead, DeepNesting) {
  ipvs::v1::IpvsCluster cluster;
  auto r = Unmarshal("<c><note>" + Repeat("<a>", 100'000) + Repeat("</a>", 100'000) +
                         "</note><vip>192.0.2.10</vip></c>",
                     &cluster);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(cluster.vip(), "192.0.2.10");

  auto scalars = NewScalars();
  r = Unmarshal("<s>" + Repeat("<children><key>k</key><value>", 100'000) + "</s>", scalars.get());
  EXPECT_FALSE(r.has_value());
  r = Unmarshal("<s>" + Repeat("<children><key>k</key><value>", 1'000) +
                    Repeat("</value></children>", 1'000) + "</s>",
                scalars.get());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "xml: line 1 column 2897: messages nested deeper than 100");
}

TEST(XmlRead, RoundTrips) {
  for (const auto& m : RoundTripMessages()) CheckRoundTrip(*m, Marshal, Unmarshal);
  // A JSON or binary request may carry an enum number without a name, and any line end.
  ipvs::v1::VirtualService odd;
  odd.set_protocol(static_cast<ipvs::v1::Protocol>(9));
  odd.set_scheduler("a\r\nb\rc\n");
  CheckRoundTrip(odd, Marshal, Unmarshal);
}

}  // namespace
}  // namespace ravelin::encoding::xml
