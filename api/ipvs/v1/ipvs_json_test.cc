// The cluster requests' own JSON reader must read every document it takes exactly as the
// reflective reader does, and leave every other one to it: these tests hold the two together
// on the usual forms, on the rare ones, and on random damage to a document.
#include "api/ipvs/v1/ipvs_json.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ipvs/v1/ipvs.pb.h"
#include "pkg/encoding/json/reader.h"

namespace ipvs::v1 {
namespace {

namespace json = ravelin::encoding::json;
using google::protobuf::util::MessageDifferencer;

// A document of the usual form, with both name styles, escapes and every field.
constexpr std::string_view kUsual = R"({
  "cluster": {
    "vip": "192.0.2.10", "peerVip": "192.0.2.11", "priority": "backup",
    "node_ip": "198.51.100.21", "peer_ip": "198.51.100.22",
    "ldirectord_config_dir": "\/etc\/ldirectord\/\u006c.cf",
    "services": [
      {"port": 80, "protocol": "TCP", "scheduler": "wrr",
       "real_servers": [
         {"ip": "10.0.0.1", "weight": 10, "forward_mode": "MASQ"},
         {"ip": "10.0.0.2", "weight": "7", "forwardMode": 2},
         {"ip": "2001:db8::1"},
         {}
       ]},
      {"port": "443", "protocol": 2, "realServers": []},
      {}
    ]
  }
})";

// The usual form with the request's flag and health checks.
constexpr std::string_view kChecked = R"({
  "validate_only": true,
  "cluster": {
    "vip": "192.0.2.10", "node_ip": "198.51.100.21",
    "services": [
      {"port": 53, "protocol": "UDP", "real_servers": [{"ip": "10.0.0.1"}],
       "health_check": {"check_type": "negotiate", "check_port": 53, "service": "dns",
                        "request": "www.example.com", "receive": "192.0.2.80",
                        "virtual_host": "ns.example.com"}},
      {"port": 80, "healthCheck": {"checkType": "12", "checkPort": "8080"}}
    ]
  }
})";

// What the reflective reader makes of `doc`: the message, or its error text.
struct Outcome {
  bool ok = false;
  std::string error;
};

template <typename Req>
Outcome ByReflection(std::string_view doc, Req* out) {
  auto r = json::UnmarshalByReflection(doc, out);
  return r ? Outcome{true, ""} : Outcome{false, r.error().Text()};
}

// Reads `doc` with the typed reader and by reflection, and checks that they agree: a
// document the typed reader takes gives the same message, and Unmarshal (which tries the
// typed reader first) gives the reflective reader's outcome whatever the document. Returns
// whether the typed reader took it.
template <typename Req>
bool Agree(std::string_view doc) {
  RegisterIpvsJsonReaders();
  Req general;
  const Outcome expected = ByReflection(doc, &general);
  Req typed;
  const bool took = ReadClusterRequestJson(doc, &typed);
  if (took) {
    EXPECT_TRUE(expected.ok) << "the typed reader took a refused document: " << doc;
    EXPECT_TRUE(MessageDifferencer::Equals(typed, general))
        << doc << "\ntyped:\n"
        << typed.DebugString() << "\nreflective:\n"
        << general.DebugString();
  }
  Req via;
  auto r = json::Unmarshal(doc, &via);
  EXPECT_EQ(r.has_value(), expected.ok) << doc;
  if (r) {
    EXPECT_TRUE(MessageDifferencer::Equals(via, general)) << doc;
  } else {
    EXPECT_EQ(r.error().Text(), expected.error) << doc;
  }
  return took;
}

TEST(IpvsJsonReader, TakesTheUsualFormsAsTheReflectiveReaderReadsThem) {
  const std::vector<std::string> usual = {
      std::string(kUsual),
      "{}",
      R"({"cluster": {}})",
      R"({"cluster": {"services": []}})",
      R"( {"cluster":{"vip":"","services":[{"port":0,"real_servers":[{"weight":4294967295}]}]}} )",
      R"({"cluster": {"services": [{"port": 8e1, "protocol": "UDP"}]}})",
      R"({"cluster": {"services": [{"port": 80.0, "protocol": 0}]}})",
      R"({"cluster": {"services": [{"real_servers": [{"ip": "a", "weight": 1},
         {"weight": "999999999", "ip": "b"}, {"forward_mode": "TUN"}, {"weight": 1000000000},
         {"weight": "0"}]}, {"scheduler": "wlc", "port": 1}]}})",
      R"({"cluster": {"vip": "\u00e9\ud83d\ude00 \"q\" \\ \n"}})",
      "{\"cluster\": {\"vip\": \"caf\xc3\xa9\"}}",
      R"({"cluster": {"services": [{"port": 53, "health_check": {"check_type": "5",
         "check_port": 53, "service": "dns", "request": "www.example.com",
         "receive": "192.0.2.80", "virtual_host": "h"}, "real_servers": [{"ip": "a"}]},
         {"healthCheck": {}}, {"healthCheck": {"checkPort": "8080", "virtualHost": "v",
         "checkType": "ping"}}]}, "validate_only": true})",
      R"({"validateOnly": false, "cluster": {}})",
  };
  EXPECT_TRUE(Agree<CreateIpvsClusterRequest>(kChecked));
  EXPECT_TRUE(Agree<UpdateIpvsClusterRequest>(kChecked));
  for (const std::string& doc : usual) {
    EXPECT_TRUE(Agree<CreateIpvsClusterRequest>(doc)) << doc;
    EXPECT_TRUE(Agree<UpdateIpvsClusterRequest>(doc)) << doc;
  }
}

// Forms the typed reader leaves to the reflective one, which takes or refuses them.
TEST(IpvsJsonReader, LeavesEveryOtherFormToTheReflectiveReader) {
  const std::vector<std::string> others = {
      "",
      "[]",
      "null",
      R"({"cluster": null})",
      R"({"cluster": {"vip": null}})",
      R"({"unknown": [1, {"a": [true]}], "cluster": {}})",
      R"({"cluster": {"vip": "a", "vip": "b"}})",
      R"({"cluster": {"vip": "a", "vip": "a"}})",
      R"({"cluster": {"vip": "a"}, "cluster": {}})",
      R"({"cluster": {"services": [{"port": 80, "port": 81}]}})",
      R"({"cluster": {"services": [{"real_servers": [{"ip": "a", "ip": "b"}]}]}})",
      R"({"cluster": {"vip": 1}})",
      R"({"cluster": {"vip": true}})",
      R"({"cluster": {"vip": {}}})",
      R"({"cluster": {"services": {}}})",
      R"({"cluster": {"services": [1]}})",
      R"({"cluster": {"services": [[]]}})",
      R"({"cluster": {"services": [{"port": -1}]}})",
      R"({"cluster": {"services": [{"port": 4294967296}]}})",
      R"({"cluster": {"services": [{"port": 80.5}]}})",
      R"({"cluster": {"services": [{"port": "80 "}]}})",
      R"({"cluster": {"services": [{"protocol": "tcp"}]}})",
      R"({"cluster": {"services": [{"protocol": "1"}]}})",
      R"({"cluster": {"services": [{"protocol": 9}]}})",
      R"({"cluster": {"services": [{"protocol": -2147483648}]}})",
      R"({"cluster": {"services": [{"real_servers": [{"forward_mode": "dsr"}]}]}})",
      R"({"cluster": {"services": [{"real_servers": [{"weight": true}]}]}})",
      R"({"cluster": {"services": [{"real_servers": [{"weight": "007"}]}]}})",
      R"({"cluster": {"services": [{"real_servers": [{"weight": "+1"}]}]}})",
      R"({"cluster": {"services": [{"real_servers": null}]}})",
      R"({"cluster": {}} {})",
      R"({"cluster": {"vip": "\x"}})",
      R"({"cluster": {"vip": "\ud800"}})",
      "{\"cluster\": {\"vip\": \"\xff\"}}",
      "{\"cluster\": {\"vip\": \"a\x01\"}}",
      R"({"cluster": {"vip": "a")",
      R"({"cluster": {"services": [{"port": 80}, ]}})",
      R"({"cluster": {"services": [{"health_check": null}]}})",
      R"({"cluster": {"services": [{"health_check": {}, "healthCheck": {}}]}})",
      R"({"cluster": {"services": [{"health_check": {"service": "a", "service": "b"}}]}})",
      R"({"cluster": {"services": [{"health_check": {"check_port": -1}}]}})",
      R"({"cluster": {"services": [{"health_check": {"check_port": "x"}}]}})",
      R"({"cluster": {"services": [{"health_check": {"check_type": 5}}]}})",
      R"({"cluster": {"services": [{"health_check": {"request": true}}]}})",
      R"({"cluster": {"services": [{"health_check": []}]}})",
      R"({"cluster": {"services": [{"health_check": {"other": 1}}]}})",
      R"({"cluster": {"validate_only": true}})",
      R"({"validate_only": "true", "cluster": {}})",
      R"({"validate_only": 1})",
      R"({"validate_only": true, "validateOnly": true})",
      R"({"validate_only": null})",
  };
  for (const std::string& doc : others) {
    EXPECT_FALSE(Agree<CreateIpvsClusterRequest>(doc)) << doc;
  }
}

// Nesting far past any message depth, under a field and under a key that names none, and a
// megabyte of text in one field.
TEST(IpvsJsonReader, HostileSizesAgree) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(Agree<CreateIpvsClusterRequest>(R"({"cluster": {"services": )" + deep + "}}"));
  EXPECT_FALSE(Agree<CreateIpvsClusterRequest>(R"({"x": )" + deep + R"(, "cluster": {}})"));
  EXPECT_FALSE(Agree<CreateIpvsClusterRequest>(std::string(100000, '{')));
  const std::string big(1 << 20, 'a');
  EXPECT_TRUE(Agree<CreateIpvsClusterRequest>(R"({"cluster": {"vip": ")" + big + "\"}}"));
  EXPECT_TRUE(Agree<CreateIpvsClusterRequest>(
      R"({"cluster": {"services": [{"real_servers": [{"ip": ")" + big + "\"}]}]}}"));
}

// Random damage to `usual`: bytes dropped, doubled, or replaced by JSON's own characters.
// Whatever the reader takes must read as the reflective reader reads it.
void ExpectDamageAgrees(std::string_view usual) {
  constexpr std::string_view kBytes = "{}[]:,\"\\/0123456789-+.eEtrufalsnu \n\xc3\xa9";
  std::mt19937 rng(20261216);
  const std::string base(usual);
  int taken = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string doc = base;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits && !doc.empty(); ++e) {
      const size_t at = rng() % doc.size();
      switch (rng() % 3) {
        case 0:
          doc.erase(at, 1 + rng() % 4);
          break;
        case 1:
          doc.insert(at, doc.substr(at, 1 + rng() % 8));
          break;
        default:
          doc[at] = kBytes[rng() % kBytes.size()];
      }
    }
    if (Agree<CreateIpvsClusterRequest>(doc)) ++taken;
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "round " << round;
      return;
    }
  }
  // Some damage leaves a document the reader takes (a changed digit or letter inside a text).
  EXPECT_GT(taken, 0);
}

TEST(IpvsJsonReader, DamagedDocumentsAgree) {
  for (const std::string_view usual : {kUsual, kChecked}) {
    SCOPED_TRACE(usual.substr(0, 40));
    ExpectDamageAgrees(usual);
  }
}

}  // namespace
}  // namespace ipvs::v1
