/*
 * Tests the conversions between cluster messages and records, from single enum values up to whole
 * clusters. Four parameterised suites run the keyword mappings in both directions, including
 * undeclared numbers and near-miss texts. The cluster tests start from SampleMessage or a record
 * built by hand, and compare fields, or serialized bytes after a round trip. The last test follows
 * the optional health check both ways.
 */
#include "internal/biz/ipvs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ipvs/v1/ipvs.pb.h"

namespace ravelin::biz {
namespace {

namespace pb = ipvs::v1;

// One row for all four mapping suites, forwarding modes included. The enum is held as a plain int
// so that a row can carry a number the enum does not declare.
struct ProtocolCase {
  int number;
  std::string keyword;
};
// GoogleTest finds this by argument-dependent lookup and uses it to show a failing parameter
// readably instead of as raw bytes.
void PrintTo(const ProtocolCase& c, std::ostream* os) { *os << c.number << " " << c.keyword; }

class ProtocolFromPBTest : public testing::TestWithParam<ProtocolCase> {};

TEST_P(ProtocolFromPBTest, MapsEveryNumber) {
  // The cast lets undeclared numbers such as 7 reach the function, as they can from the wire with
  // an open proto3 enum.
  EXPECT_EQ(convertProtocol(static_cast<pb::Protocol>(GetParam().number)), GetParam().keyword);
}

// Only UDP may give "udp"; the last two rows, 7 and -1, hold the fallback for numbers above and
// below the declared ones.
INSTANTIATE_TEST_SUITE_P(All, ProtocolFromPBTest,
                         testing::Values(ProtocolCase{pb::TCP, "tcp"}, ProtocolCase{pb::UDP, "udp"},
                                         ProtocolCase{pb::PROTOCOL_UNSPECIFIED, "tcp"},
                                         ProtocolCase{7, "tcp"}, ProtocolCase{-1, "tcp"}));

class ForwardModeFromPBTest : public testing::TestWithParam<ProtocolCase> {};

TEST_P(ForwardModeFromPBTest, MapsEveryNumber) {
  EXPECT_EQ(convertForwardMode(static_cast<pb::ForwardMode>(GetParam().number)),
            GetParam().keyword);
}

// The unspecified value and 9 must both give "gate", so an unknown mode is not taken for
// tunnelling or masquerading.
INSTANTIATE_TEST_SUITE_P(All, ForwardModeFromPBTest,
                         testing::Values(ProtocolCase{pb::DSR, "gate"},
                                         ProtocolCase{pb::TUN, "ipip"},
                                         ProtocolCase{pb::MASQ, "masq"},
                                         ProtocolCase{pb::FORWARD_MODE_UNSPECIFIED, "gate"},
                                         ProtocolCase{9, "gate"}));

class ProtocolToPBTest : public testing::TestWithParam<ProtocolCase> {};

TEST_P(ProtocolToPBTest, MapsExactKeywordsOnly) {
  // Here the row is read the other way round: the keyword is the input and the number the expected
  // result.
  EXPECT_EQ(convertProtocolToPB(GetParam().keyword), GetParam().number);
}

// "UDP" and " udp" must miss, which shows that the match neither folds case nor trims; a miss
// gives TCP, as do "sctp" and the empty text.
INSTANTIATE_TEST_SUITE_P(All, ProtocolToPBTest,
                         testing::Values(ProtocolCase{pb::TCP, "tcp"}, ProtocolCase{pb::UDP, "udp"},
                                         ProtocolCase{pb::TCP, "UDP"},
                                         ProtocolCase{pb::TCP, " udp"},
                                         ProtocolCase{pb::TCP, "sctp"}, ProtocolCase{pb::TCP, ""}));

class ForwardModeToPBTest : public testing::TestWithParam<ProtocolCase> {};

TEST_P(ForwardModeToPBTest, MapsExactKeywordsOnly) {
  EXPECT_EQ(convertForwardModeToPB(GetParam().keyword), GetParam().number);
}

// "tun" is the enum's name in lower case, not the keyword, so it falls back to DSR; only "ipip"
// gives TUN.
INSTANTIATE_TEST_SUITE_P(All, ForwardModeToPBTest,
                         testing::Values(ProtocolCase{pb::DSR, "gate"},
                                         ProtocolCase{pb::TUN, "ipip"},
                                         ProtocolCase{pb::MASQ, "masq"},
                                         ProtocolCase{pb::DSR, "GATE"},
                                         ProtocolCase{pb::DSR, "MASQ"},
                                         ProtocolCase{pb::DSR, "tun"}, ProtocolCase{pb::DSR, ""}));

// Two services with three and one real servers; texts carry blanks that must survive.
pb::IpvsCluster SampleMessage() {
  pb::IpvsCluster msg;
  // The leading blank here and the trailing one in the priority would vanish if a conversion
  // trimmed its texts.
  msg.set_vip(" 192.0.2.10");
  msg.set_peer_vip("2001:db8::11");
  msg.set_priority("backup ");
  msg.set_node_ip("198.51.100.21");
  msg.set_peer_ip("198.51.100.22");
  msg.set_ldirectord_config_dir("/tmp/x/ldirectord.cf");
  auto* web = msg.add_services();
  web->set_port(80);
  // Set to unspecified on purpose: the record must say "tcp", and the way back must give TCP.
  web->set_protocol(pb::PROTOCOL_UNSPECIFIED);
  web->set_scheduler("wrr");
  // The modes cover unspecified, declared and undeclared (9), and the addresses end in 31, 32, 30,
  // so a conversion that sorted them would be noticed. The weight of 0 must be kept as a value of
  // its own.
  const struct {
    const char* ip;
    uint32_t weight;
    int mode;
  } servers[] = {{"198.51.100.31", 1, pb::FORWARD_MODE_UNSPECIFIED},
                 {"198.51.100.32", 5, pb::MASQ},
                 {"198.51.100.30", 0, 9}};
  for (const auto& s : servers) {
    auto* rs = web->add_real_servers();
    rs->set_ip(s.ip);
    rs->set_weight(s.weight);
    rs->set_forward_mode(static_cast<pb::ForwardMode>(s.mode));
  }
  // This service has no scheduler, so the empty text must come through without a default being
  // filled in.
  auto* dns = msg.add_services();
  dns->set_port(53);
  dns->set_protocol(pb::UDP);
  auto* rs = dns->add_real_servers();
  rs->set_ip("198.51.100.33");
  rs->set_weight(7);
  rs->set_forward_mode(pb::TUN);
  return msg;
}

TEST(ConvertFromProtobufTest, AbsentMessageGivesEmptyRecord) {
  const IpvsCluster cluster = ConvertFromProtobuf(nullptr);
  EXPECT_EQ(cluster.VIP, "");
  EXPECT_EQ(cluster.LdirectordConfigDir, "");
  EXPECT_TRUE(cluster.Services.empty());
}

TEST(ConvertFromProtobufTest, CopiesTextsAndListsInOrder) {
  const pb::IpvsCluster msg = SampleMessage();
  const IpvsCluster c = ConvertFromProtobuf(&msg);
  EXPECT_EQ(c.VIP, " 192.0.2.10");
  EXPECT_EQ(c.PeerVIP, "2001:db8::11");
  EXPECT_EQ(c.Priority, "backup ");
  EXPECT_EQ(c.NodeIP, "198.51.100.21");
  EXPECT_EQ(c.PeerIP, "198.51.100.22");
  EXPECT_EQ(c.LdirectordConfigDir, "/tmp/x/ldirectord.cf");
  // ASSERT rather than EXPECT, as the indexing below would be out of bounds if a service were
  // missing.
  ASSERT_EQ(c.Services.size(), 2u);
  const VirtualService& web = c.Services[0];
  EXPECT_EQ(web.Port, 80u);
  EXPECT_EQ(web.Protocol, "tcp");
  EXPECT_EQ(web.Scheduler, "wrr");
  ASSERT_EQ(web.RealServers.size(), 3u);
  EXPECT_EQ(web.RealServers[0].IP, "198.51.100.31");
  EXPECT_EQ(web.RealServers[0].ForwardMode, "gate");
  EXPECT_EQ(web.RealServers[1].IP, "198.51.100.32");
  EXPECT_EQ(web.RealServers[1].Weight, 5u);
  EXPECT_EQ(web.RealServers[1].ForwardMode, "masq");
  EXPECT_EQ(web.RealServers[2].Weight, 0u);
  // Mode 9 from the sample has become "gate", the same as the unspecified mode of the first
  // server.
  EXPECT_EQ(web.RealServers[2].ForwardMode, "gate");
  const VirtualService& dns = c.Services[1];
  EXPECT_EQ(dns.Port, 53u);
  EXPECT_EQ(dns.Protocol, "udp");
  EXPECT_EQ(dns.Scheduler, "");
  ASSERT_EQ(dns.RealServers.size(), 1u);
  EXPECT_EQ(dns.RealServers[0].IP, "198.51.100.33");
  EXPECT_EQ(dns.RealServers[0].Weight, 7u);
  EXPECT_EQ(dns.RealServers[0].ForwardMode, "ipip");
}

TEST(ConvertToProtobufTest, RoundTripKeepsValuesAndNamesUnsetEnums) {
  const pb::IpvsCluster msg = SampleMessage();
  const auto back = ConvertToProtobuf(ConvertFromProtobuf(&msg));

  // The expected message is the sample with three enums replaced: the protocol of the first
  // service, and the modes of its first server (unspecified) and third server (9). The second
  // server's MASQ and the second service's UDP and TUN are declared values, so they come back as
  // they were.
  pb::IpvsCluster want = SampleMessage();
  want.mutable_services(0)->set_protocol(pb::TCP);
  want.mutable_services(0)->mutable_real_servers(0)->set_forward_mode(pb::DSR);
  want.mutable_services(0)->mutable_real_servers(2)->set_forward_mode(pb::DSR);
  // Comparing the serialized bytes covers the other fields and the list order in one step; the
  // debug texts make a mismatch readable.
  EXPECT_EQ(back->SerializeAsString(), want.SerializeAsString()) << "got:\n"
                                                                 << back->DebugString() << "want:\n"
                                                                 << want.DebugString();
}

TEST(ConvertToProtobufTest, RecordBuiltInProcessGetsDeclaredEnums) {
  IpvsCluster c;
  c.VIP = "192.0.2.10";
  VirtualService svc;
  svc.Port = 443;
  // Upper case is not the keyword, so this becomes TCP below even though the enum's own name is
  // UDP.
  svc.Protocol = "UDP";
  // The empty mode must turn into DSR and not into the unspecified value.
  svc.RealServers.push_back(RealServer{"198.51.100.31", 2, ""});
  svc.RealServers.push_back(RealServer{"198.51.100.32", 3, "masq"});
  c.Services.push_back(svc);

  const auto msg = ConvertToProtobuf(c);
  EXPECT_EQ(msg->vip(), "192.0.2.10");
  EXPECT_EQ(msg->peer_vip(), "");
  ASSERT_EQ(msg->services_size(), 1);
  EXPECT_EQ(msg->services(0).port(), 443u);
  EXPECT_EQ(msg->services(0).protocol(), pb::TCP);
  ASSERT_EQ(msg->services(0).real_servers_size(), 2);
  EXPECT_EQ(msg->services(0).real_servers(0).forward_mode(), pb::DSR);
  EXPECT_EQ(msg->services(0).real_servers(0).weight(), 2u);
  EXPECT_EQ(msg->services(0).real_servers(1).ip(), "198.51.100.32");
  EXPECT_EQ(msg->services(0).real_servers(1).forward_mode(), pb::MASQ);
}

// A service's health check is carried only when it is given: a message with no fields set is
// still a check (of the built-in values), and no message is none.
TEST(ConvertHealthCheckTest, PresenceAndEveryFieldSurviveBothWays) {
  pb::HealthCheck full;
  full.set_check_type("connect");
  full.set_check_port(8080);
  full.set_service("https");
  // The trailing blank checks that the health check's texts are not trimmed either.
  full.set_request("/health ");
  full.set_receive("^OK$");
  full.set_virtual_host("www.example.com");
  struct Case {
    const char* name;
    std::optional<pb::HealthCheck> check;
  };
  // Absent and empty differ only in presence, so a conversion that judged by content would fail
  // one of them.
  const Case cases[] = {{"absent", std::nullopt}, {"empty", pb::HealthCheck()}, {"full", full}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pb::IpvsCluster msg = SampleMessage();
    // Only the second service gets the check; the first stays without one and shows that a check
    // does not spread to its neighbour.
    if (c.check) *msg.mutable_services(1)->mutable_health_check() = *c.check;
    const IpvsCluster record = ConvertFromProtobuf(&msg);
    EXPECT_FALSE(record.Services[0].HealthCheck.has_value());
    const std::optional<HealthCheck>& got = record.Services[1].HealthCheck;
    // Presence has to agree before the fields are compared, because the block below dereferences
    // `c.check` whenever `got` holds a value.
    ASSERT_EQ(got.has_value(), c.check.has_value());
    if (got) {
      EXPECT_EQ(got->CheckType, c.check->check_type());
      EXPECT_EQ(got->CheckPort, c.check->check_port());
      EXPECT_EQ(got->Service, c.check->service());
      EXPECT_EQ(got->Request, c.check->request());
      EXPECT_EQ(got->Receive, c.check->receive());
      EXPECT_EQ(got->VirtualHost, c.check->virtual_host());
    }
    const auto back = ConvertToProtobuf(record);
    EXPECT_FALSE(back->services(0).has_health_check());
    // For the empty case this needs the way back to create a submessage although there is no field
    // value to put in it.
    EXPECT_EQ(back->services(1).has_health_check(), c.check.has_value());
    if (c.check) {
      // An empty check serializes to no bytes, as an absent one would, so this comparison needs
      // the presence check above it.
      EXPECT_EQ(back->services(1).health_check().SerializeAsString(), c.check->SerializeAsString());
    }
  }
}

}  // namespace
}  // namespace ravelin::biz
