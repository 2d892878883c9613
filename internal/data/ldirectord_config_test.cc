/*
 * Checks the configuration text built from a cluster, the refusals, and the writing of the file.
 * Table-driven cases build clusters with small helpers, render them and compare the whole text
 * with a golden file or an inline string; the same case lists are then handed to ldirectord in one
 * batch, to show that what is rendered can also be read. Hand-written texts go the other way and
 * show that ldirectord itself refuses what the renderer or validation refuses. The GenerateTest
 * cases write into a temporary directory, or through file systems that fail on purpose, and look
 * at the files, modes, error texts and log entries left behind. Golden files are read by relative
 * path, so the tests need a working directory that holds testdata/.
 */
#include "internal/data/ldirectord_config.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/data/testing/ldirectord_check.h"
#include "pkg/fsys/testing/faulty_fs.h"
#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/testutil/capture_logger.h"

namespace ravelin::data {
namespace {

using fsys::testing::ListDir;
using fsys::testing::Lstat;
using fsys::testing::ReadFile;
using fsys::testing::ScopedUmask;
using fsys::testing::TempDir;
using ::testing::ElementsAre;
using testing::LdirectordAccepts;
using testing::LdirectordAcceptsEach;

struct RS {
  std::string ip;
  uint32_t weight;
  std::string mode;
};
// One virtual service in shorthand, also filled by position. It has no health check; tests that
// need one set it on the finished cluster.
struct Svc {
  uint32_t port;
  std::string protocol;
  std::string scheduler;
  std::vector<RS> reals;
};

// Expands the shorthand into a cluster. LdirectordConfigDir and the services' HealthCheck are left
// as they are by default, so a cluster from here names no path and uses the built-in check until a
// test says otherwise. The defaults for priority and node match the header in kGlobal.
biz::IpvsCluster Cluster(std::string vip, std::string peer_vip, std::vector<Svc> services,
                         std::string priority = "master", std::string node = "198.51.100.21") {
  biz::IpvsCluster c;
  c.VIP = std::move(vip);
  c.PeerVIP = std::move(peer_vip);
  c.Priority = std::move(priority);
  c.NodeIP = std::move(node);
  c.PeerIP = "198.51.100.22";
  for (const Svc& s : services) {
    // The reference stays good while the real servers are added, because Services grows again only
    // at the start of the next turn.
    biz::VirtualService& svc = c.Services.emplace_back();
    svc.Port = s.port;
    svc.Protocol = s.protocol;
    svc.Scheduler = s.scheduler;
    for (const RS& r : s.reals) svc.RealServers.emplace_back(r.ip, r.weight, r.mode);
  }
  return c;
}

// The services behind worked_example.cf and worked_example_peer.cf. A change here must go together
// with both golden files and with the sizes that GoldenFileTest pins. Weights 1 and 5 are both
// present because a weight of 1 is left out of the rendered line while others are written.
std::vector<Svc> WorkedServices() {
  return {{80, "tcp", "wrr", {{"198.51.100.31", 1, "gate"}, {"198.51.100.32", 5, "gate"}}},
          {53, "udp", "rr", {{"198.51.100.33", 1, "ipip"}}}};
}

// The services behind ipv6_peer.cf. They mix upper and lower case in the addresses and cover the
// three forwarding methods, a weight of 0 and a weight above 1. The refusal cases reuse them where
// the address under test is the VIP or the peer VIP.
std::vector<Svc> IPv6Services() {
  return {{443, "tcp", "wlc", {{"2001:db8:2::31", 1, "gate"}, {"2001:DB8:2::32", 3, "masq"}}},
          {53, "udp", "sh", {{"2001:db8:2::33", 0, "ipip"}}}};
}

// Splits a text into its lines without their newlines. The text must end in a newline, because the
// loop moves forward by the newline it finds. Blank lines are kept as empty strings, so "a\n\nb\n"
// gives "a", "" and "b", and the number of entries equals the number of newlines. An empty text
// gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Key of the value that Generate puts in its context. Finding that value in a captured log entry
// shows that the entry was logged through a logger bound to the caller's context.
const ContextKey<std::string> kRequest("request");

const std::string kGlobal =
    "# Global Directives for IPVS Cluster: 192.0.2.10\n"
    "# VIP: 192.0.2.10 Priority: master Node: 198.51.100.21\n"
    "checktimeout=3\n"
    "checkinterval=1\n"
    "autoreload=yes\n"
    "logfile=\"/var/log/ldirectord.log\"\n"
    "quiescent=no\n"
    "\n";

// The end of a block that uses the built-in check, for a service with scheduler rr and protocol
// tcp. The check port is 80 whatever the service's own port is: the cases on ports 8080 and 65535
// end in these same lines. The blank line closes the block.
const std::string kCheckLines =
    "\tservice=http\n"
    "\tscheduler=rr\n"
    "\tprotocol=tcp\n"
    "\tchecktype=negotiate\n"
    "\tcheckport=80\n"
    "\trequest=\"/service-monitor/k4w7p2d9\"\n"
    "\treceive=\"OK\"\n"
    "\n";

// Each rendered text is compared byte for byte and must also be readable by ldirectord.
struct RenderCase {
  // Becomes part of the test's name, so it must be unique in the list and hold only letters,
  // digits and underscores.
  std::string name;
  biz::IpvsCluster cluster;
  std::string golden;  // a file under testdata/, or empty when `want` holds the text
  // Read only when `golden` is empty. A case that gives neither stops at the check for an empty
  // text.
  std::string want;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the bytes of the struct.
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

// The accepted clusters, used twice: for the comparison byte for byte and for the run of
// ldirectord. The inline cases pin the edges. No services gives just the head, no real servers
// leaves the fallback as the sole target, and in WeightsAndMethods weight 1 is left out, 0 is
// written out, and 4294967295, the largest uint32_t, is written in full and not as a negative
// number.
std::vector<RenderCase> RenderCases() {
  return {RenderCase{"WorkedExample", Cluster("192.0.2.10", "", WorkedServices()),
                     "worked_example.cf", ""},
          RenderCase{"WorkedExampleWithPeer", Cluster("192.0.2.10", "192.0.2.11", WorkedServices()),
                     "worked_example_peer.cf", ""},
          RenderCase{
              "IPv6WithPeer",
              Cluster("2001:db8::10", "2001:db8::11", IPv6Services(), "backup", "2001:db8:1::21"),
              "ipv6_peer.cf", ""},
          RenderCase{"SamePortBothProtocols",
                     Cluster("192.0.2.10", "192.0.2.11",
                             {{53, "tcp", "rr", {{"198.51.100.33", 1, "gate"}}},
                              {53, "udp", "rr", {{"198.51.100.33", 1, "gate"}}}}),
                     "same_port_both_protocols.cf", ""},
          RenderCase{"NoServices", Cluster("192.0.2.10", "", {}), "", kGlobal},
          RenderCase{"NoServicesWithPeer", Cluster("192.0.2.10", "192.0.2.11", {}), "",
                     kGlobal + "# Peer VIP Configuration\n"
                               "# Peer VIP: 192.0.2.11 Priority: master Node: 198.51.100.21\n"},
          RenderCase{"NoRealServers", Cluster("192.0.2.10", "", {{8080, "tcp", "rr", {}}}), "",
                     kGlobal +
                         "# Virtual Service: 192.0.2.10:8080/tcp\n"
                         "virtual=192.0.2.10:8080\n"
                         "\tservicename=192.0.2.10_8080_tcp\n"
                         "\tcomment=\"192.0.2.10 - 8080/tcp\"\n"
                         "\tfallback=127.0.0.1:8080 gate\n" +
                         kCheckLines},
          RenderCase{"WeightsAndMethods",
                     Cluster("192.0.2.10", "",
                             {{65535,
                               "tcp",
                               "rr",
                               {{"198.51.100.31", 1, "masq"},
                                {"198.51.100.32", 0, "ipip"},
                                {"198.51.100.33", 4294967295u, "gate"}}}}),
                     "",
                     kGlobal +
                         "# Virtual Service: 192.0.2.10:65535/tcp\n"
                         "virtual=192.0.2.10:65535\n"
                         "\tservicename=192.0.2.10_65535_tcp\n"
                         "\tcomment=\"192.0.2.10 - 65535/tcp\"\n"
                         "\treal=198.51.100.31:65535 masq\n"
                         "\treal=198.51.100.32:65535 ipip 0\n"
                         "\treal=198.51.100.33:65535 gate 4294967295\n"
                         "\tfallback=127.0.0.1:65535 gate\n" +
                         kCheckLines}};
}

class RenderTest : public ::testing::TestWithParam<RenderCase> {};

// The text is compared whole, so a stray blank, a missing tab or a changed order of lines fails
// the case.
TEST_P(RenderTest, MatchesByteForByte) {
  const RenderCase& c = GetParam();
  const std::string want = c.golden.empty() ? c.want : ReadFile("testdata/" + c.golden);
  // Stops when there is nothing to compare with. Without this, a golden file that reads as empty
  // would show up as a long mismatch rather than as the missing file it is.
  ASSERT_FALSE(want.empty()) << "missing testdata/" << c.golden;
  auto text = RenderLdirectordConfig(c.cluster);
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text, want);
}

INSTANTIATE_TEST_SUITE_P(All, RenderTest, ::testing::ValuesIn(RenderCases()),
                         [](const auto& p) { return p.param.name; });

// One run of ldirectord for all of them.
TEST(LdirectordReadsTest, EveryRenderedFile) {
  // Kept in a local so that cases[i], texts[i] and results[i] speak of the same case.
  const std::vector<RenderCase> cases = RenderCases();
  std::vector<std::string> texts;
  for (const RenderCase& c : cases) {
    auto text = RenderLdirectordConfig(c.cluster);
    // A failed render ends the test here. Skipping it instead would shift the later texts against
    // their cases, and a refusal would be reported under the wrong name.
    ASSERT_TRUE(text) << c.name << ": " << text.error().Text();
    texts.push_back(std::move(*text));
  }
  const auto results = LdirectordAcceptsEach(texts);
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_TRUE(results[i]) << cases[i].name;
}

// Pins the golden files themselves, apart from the renderer, so that regenerating them can't
// change their size unnoticed. The line counts add up from the blocks: 8 for the head, 15 for the
// service with two real servers and 14 for the one with a single server make 37. The peer adds 2
// heading lines and the same 29 again, which makes 68.
TEST(GoldenFileTest, WorkedExamplesHaveTheDocumentedSize) {
  const std::string plain = ReadFile("testdata/worked_example.cf");
  const std::string peer = ReadFile("testdata/worked_example_peer.cf");
  EXPECT_EQ(plain.size(), 841u);
  EXPECT_EQ(Lines(plain).size(), 37u);
  EXPECT_EQ(peer.size(), 1595u);
  EXPECT_EQ(Lines(peer).size(), 68u);
  // A peer VIP only appends: the file with a peer starts with the whole file without one.
  EXPECT_EQ(peer.substr(0, plain.size()), plain);
}

// Definitions ldirectord could not read are refused before anything is written.
struct RefusalCase {
  std::string name;
  biz::IpvsCluster cluster;
  // The complete error text, prefix included. The same text is expected from rendering, checking
  // and generating.
  std::string want;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Takes one bad cluster through the three entry points and expects the same text from them.
// Generating is tried over an existing file, so that a refusal coming too late would show as lost
// content, a leftover temporary file or a log entry.
TEST_P(RefusalTest, RefusedWithoutTouchingTheFile) {
  const RefusalCase& c = GetParam();
  auto text = RenderLdirectordConfig(c.cluster);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Text(), c.want);
  auto checked = CheckLdirectordConfig(c.cluster);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().Text(), c.want);

  TempDir tmp;
  // The case is const and names no path, so a copy gets the path in the temporary directory.
  biz::IpvsCluster cluster = c.cluster;
  const std::string path = tmp.Join("ldirectord.cf");
  fsys::testing::WriteFile(path, "previous\n");
  cluster.LdirectordConfigDir = path;
  auto logger = std::make_shared<testutil::CaptureLogger>();
  auto generated =
      GenerateLdirectordConfig(Context::Background(), cluster, log::Helper(logger), fsys::OS());
  ASSERT_FALSE(generated);
  EXPECT_EQ(generated.error().Text(), c.want);
  EXPECT_TRUE(logger->Entries().empty());
  EXPECT_EQ(ReadFile(path), "previous\n");
  // The listing would also show a temporary file left next to the target, which reading the target
  // alone would miss.
  EXPECT_THAT(ListDir(tmp.path()), ElementsAre("ldirectord.cf"));
}

// One tcp service on port 80 whose single real server has the given address. The family of that
// address is up to the caller, which is how the cases mix families.
std::vector<Svc> OneService(std::string real_ip) {
  return {{80, "tcp", "rr", {{std::move(real_ip), 1, "gate"}}}};
}

INSTANTIATE_TEST_SUITE_P(
    All, RefusalTest,
    ::testing::Values(
        RefusalCase{"PeerVIPWithLineBreak",
                    Cluster("192.0.2.10", "192.0.2.11\nvirtual=10.0.0.1:22", WorkedServices()),
                    "生成ldirectord配置失败: peer VIP \"192.0.2.11\\nvirtual=10.0.0.1:22\" is "
                    "not an IP address"},
        RefusalCase{"PeerVIPHostName", Cluster("192.0.2.10", "lb2.example.com", {}),
                    "生成ldirectord配置失败: peer VIP \"lb2.example.com\" is not an IP address"},
        RefusalCase{"PeerVIPWithBlank", Cluster("192.0.2.10", " 192.0.2.11", {}),
                    "生成ldirectord配置失败: peer VIP \" 192.0.2.11\" is not an IP address"},
        RefusalCase{"MappedVIP", Cluster("::ffff:192.0.2.10", "", OneService("2001:db8::5")),
                    "生成ldirectord配置失败: IPv4-mapped address ::ffff:192.0.2.10 is not "
                    "supported by ldirectord"},
        RefusalCase{"MappedPeerVIP", Cluster("2001:db8::10", "::FFFF:192.0.2.11", {}),
                    "生成ldirectord配置失败: IPv4-mapped address ::FFFF:192.0.2.11 is not "
                    "supported by ldirectord"},
        RefusalCase{"MappedRealServer", Cluster("2001:db8::10", "", OneService("::ffff:192.0.2.5")),
                    "生成ldirectord配置失败: IPv4-mapped address ::ffff:192.0.2.5 is not "
                    "supported by ldirectord"},
        RefusalCase{"EmbeddedQuadRealServer",
                    Cluster("2001:db8::10", "", OneService("64:ff9b::192.0.2.5")),
                    "生成ldirectord配置失败: IPv6 address 64:ff9b::192.0.2.5 with an embedded "
                    "IPv4 address is not supported by ldirectord"},
        RefusalCase{"PeerVIPOtherFamily", Cluster("192.0.2.10", "2001:db8::11", {}),
                    "生成ldirectord配置失败: peer VIP 2001:db8::11 is IPv6 but VIP 192.0.2.10 is "
                    "IPv4"},
        RefusalCase{"IPv4RealServerBehindIPv6",
                    Cluster("2001:db8::10", "", {{80, "tcp", "rr", {{"192.0.2.5", 1, "gate"}}}}),
                    "生成ldirectord配置失败: real server 192.0.2.5 is IPv4 but virtual service "
                    "address 2001:db8::10 is IPv6"},
        RefusalCase{"MappedRealServerBehindIPv4",
                    Cluster("192.0.2.10", "", OneService("::ffff:192.0.2.5")),
                    "生成ldirectord配置失败: IPv4-mapped address ::ffff:192.0.2.5 is not "
                    "supported by ldirectord"},
        RefusalCase{"IPv6RealServerBehindIPv4",
                    Cluster("192.0.2.10", "", OneService("2001:db8::5")),
                    "生成ldirectord配置失败: real server 2001:db8::5 is IPv6 but virtual service "
                    "address 192.0.2.10 is IPv4"},
        // ldirectord reads these through the C library's text, which ends in a dotted quad.
        RefusalCase{"MappedVIPInHex", Cluster("::ffff:c000:20a", "", IPv6Services()),
                    "生成ldirectord配置失败: IPv4-mapped address ::ffff:c000:20a is not "
                    "supported by ldirectord"},
        RefusalCase{"MappedPeerVIPInFullHex",
                    Cluster("2001:db8::10", "0:0:0:0:0:FFFF:C000:020B", IPv6Services()),
                    "生成ldirectord配置失败: IPv4-mapped address 0:0:0:0:0:FFFF:C000:020B is not "
                    "supported by ldirectord"},
        RefusalCase{"MappedRealServerInHex",
                    Cluster("2001:db8::10", "", OneService("::ffff:c000:205")),
                    "生成ldirectord配置失败: IPv4-mapped address ::ffff:c000:205 is not "
                    "supported by ldirectord"},
        RefusalCase{"CompatibleVIPInHex", Cluster("::c000:20a", "", IPv6Services()),
                    "生成ldirectord配置失败: IPv6 address ::c000:20a, which ldirectord reads as "
                    "::192.0.2.10, is not supported by ldirectord"},
        RefusalCase{"CompatibleRealServerInHex",
                    Cluster("2001:db8::10", "", OneService("::c000:205")),
                    "生成ldirectord配置失败: IPv6 address ::c000:205, which ldirectord reads as "
                    "::192.0.2.5, is not supported by ldirectord"},
        // ldirectord refuses a second block of the same address, port and protocol.
        RefusalCase{"SamePortAndProtocolTwice",
                    Cluster("192.0.2.10", "",
                            {{80, "tcp", "rr", {{"198.51.100.31", 1, "gate"}}},
                             {53, "udp", "rr", {{"198.51.100.33", 1, "gate"}}},
                             {80, "tcp", "wrr", {{"198.51.100.32", 1, "gate"}}}}),
                    "生成ldirectord配置失败: service 3 (192.0.2.10:80/tcp) is the same virtual "
                    "service as service 1 (192.0.2.10:80/tcp)"},
        RefusalCase{"SamePortAndProtocolTwiceOnIPv6",
                    Cluster("2001:db8::10", "2001:db8::11",
                            {{53, "udp", "rr", {{"2001:db8::5", 1, "gate"}}},
                             {53, "udp", "rr", {{"2001:db8::6", 1, "gate"}}}}),
                    "生成ldirectord配置失败: service 2 ([2001:db8::10]:53/udp) is the same virtual "
                    "service as service 1 ([2001:db8::10]:53/udp)"},
        RefusalCase{"PeerVIPIsTheVIP", Cluster("192.0.2.10", "192.0.2.10", WorkedServices()),
                    "生成ldirectord配置失败: peer service 1 (192.0.2.10:80/tcp) is the same "
                    "virtual service as service 1 (192.0.2.10:80/tcp)"},
        RefusalCase{"PeerVIPIsTheVIPSpeltDifferently",
                    Cluster("2001:db8::10", "2001:DB8:0::10", IPv6Services()),
                    "生成ldirectord配置失败: peer service 1 ([2001:DB8:0::10]:443/tcp) is the same "
                    "virtual service as service 1 ([2001:db8::10]:443/tcp)"}),
    [](const auto& p) { return p.param.name; });

// A VIP that is not an address gets the IPv4 directives; its IPv6 peer still gets its own.
TEST(RenderPeerTest, PeerBlockOfTheOtherDirectivesRendersItsOwnLines) {
  auto text =
      RenderLdirectordConfig(Cluster("lb.example", "2001:db8::11", OneService("2001:db8::5")));
  ASSERT_TRUE(text) << text.error().Text();
  const std::vector<std::string> lines = Lines(*text);
  // The entries are whole lines, so a count of 1 for each form means the main block wrote the
  // address bare and the peer block wrote the same address in brackets, with neither taking over
  // the other's form.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "\treal=2001:db8::5:80 gate"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "\treal6=[2001:db8::5]:80 gate"), 1);
}

// A service's own health check, field by field over the built-in one. Each case renders one
// service on 192.0.2.10 with one real server; `check` holds the lines after the fallback.
struct CheckCase {
  std::string name;
  uint32_t port;
  std::string protocol;
  // Absent and present but empty are different inputs with the same outcome: both give the
  // built-in check. The first two entries of CheckCases hold one of each.
  std::optional<biz::HealthCheck> health_check;
  // Runs up to and including the blank line that closes the block.
  std::string check;
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// Builds the cluster for one case, by default without a peer. The check is set on the one service;
// the peer has no list of its own, so its block has to take the check from there.
biz::IpvsCluster CheckedCluster(const CheckCase& c, std::string peer_vip = "") {
  biz::IpvsCluster cluster = Cluster("192.0.2.10", std::move(peer_vip),
                                     {{c.port, c.protocol, "rr", {{"198.51.100.31", 1, "gate"}}}});
  cluster.Services[0].HealthCheck = c.health_check;
  return cluster;
}

// The block's lines up to its fallback, on `addr`, as the renderer writes them.
std::string CheckedHead(const CheckCase& c, const std::string& title, const std::string& addr) {
  const std::string p = std::to_string(c.port);
  return title + addr + ":" + p + "/" + c.protocol + "\nvirtual=" + addr + ":" + p +
         "\n\tservicename=" + addr + "_" + p + "_" + c.protocol + "\n\tcomment=\"" + addr + " - " +
         p + "/" + c.protocol + "\"\n\treal=198.51.100.31:" + p +
         " gate\n\tfallback=127.0.0.1:" + p + " gate\n";
}

// Builds a check in which whatever the caller leaves out stays 0 or empty, the values that mean
// "not given" and let the built-in value through. An empty `type` works the same way, so Check("",
// 8080) changes the port alone.
biz::HealthCheck Check(std::string type, uint32_t port = 0, std::string service = "",
                       std::string request = "", std::string receive = "",
                       std::string virtual_host = "") {
  // The values go in by position, so their order has to follow the fields of biz::HealthCheck.
  // Most of them are strings, and two swapped ones would still compile.
  return biz::HealthCheck{std::move(type),    port,
                          std::move(service), std::move(request),
                          std::move(receive), std::move(virtual_host)};
}

// Every field given, for the check types that read none or few of them.
biz::HealthCheck AllBut(std::string type) {
  // These values all differ from the built-in ones (8080 against 80, https against http, and so
  // on), so a line written for a type that doesn't read it, or filled from the wrong source, is
  // plain to see in the comparison.
  return Check(std::move(type), 8080, "https", "/healthz", "up", "www.example.com");
}

// Shared by the two parameterized tests and by the run of ldirectord. The Only... cases give a
// single field and expect the others to keep their built-in values. ConnectKeepsTheBuiltInPort
// shows that the check port does not follow the service: the service is on 3306 and checkport
// stays 80. A number as check type, as in ConnectCount, keeps the same lines as negotiate.
std::vector<CheckCase> CheckCases() {
  // The two lines shared by the tcp cases. The service line, where there is one, comes before them
  // and the check type after them; the udp cases spell out their own.
  const std::string sched = "\tscheduler=rr\n\tprotocol=tcp\n";
  return {
      {"Absent", 80, "tcp", std::nullopt, kCheckLines},
      {"NothingGiven", 80, "tcp", biz::HealthCheck{}, kCheckLines},
      {"NegotiateGiven", 80, "tcp", Check("negotiate"), kCheckLines},
      {"EveryField", 443, "tcp",
       Check("negotiate", 8443, "https", "/healthz", "^up$", "www.example.com"),
       "\tservice=https\n\tscheduler=rr\n\tprotocol=tcp\n\tchecktype=negotiate\n"
       "\tcheckport=8443\n\trequest=\"/healthz\"\n\treceive=\"^up$\"\n"
       "\tvirtualhost=\"www.example.com\"\n\n"},
      {"OnlyPort", 80, "tcp", Check("", 8080),
       "\tservice=http\n" + sched +
           "\tchecktype=negotiate\n\tcheckport=8080\n"
           "\trequest=\"/service-monitor/k4w7p2d9\"\n\treceive=\"OK\"\n\n"},
      {"OnlyService", 80, "tcp", Check("", 0, "https"),
       "\tservice=https\n" + sched +
           "\tchecktype=negotiate\n\tcheckport=80\n"
           "\trequest=\"/service-monitor/k4w7p2d9\"\n\treceive=\"OK\"\n\n"},
      {"OnlyRequest", 80, "tcp", Check("", 0, "", "/ping"),
       "\tservice=http\n" + sched +
           "\tchecktype=negotiate\n\tcheckport=80\n\trequest=\"/ping\"\n\treceive=\"OK\"\n\n"},
      {"OnlyReceive", 80, "tcp", Check("", 0, "", "", "pong"),
       "\tservice=http\n" + sched +
           "\tchecktype=negotiate\n\tcheckport=80\n"
           "\trequest=\"/service-monitor/k4w7p2d9\"\n\treceive=\"pong\"\n\n"},
      {"OnlyVirtualHost", 80, "tcp", Check("", 0, "", "", "", "www.example.com"),
       "\tservice=http\n" + sched +
           "\tchecktype=negotiate\n\tcheckport=80\n"
           "\trequest=\"/service-monitor/k4w7p2d9\"\n\treceive=\"OK\"\n"
           "\tvirtualhost=\"www.example.com\"\n\n"},
      {"Dns", 53, "udp", Check("negotiate", 53, "dns", "www.example.com", "192.0.2.80"),
       "\tservice=dns\n\tscheduler=rr\n\tprotocol=udp\n\tchecktype=negotiate\n"
       "\tcheckport=53\n\trequest=\"www.example.com\"\n\treceive=\"192.0.2.80\"\n\n"},
      {"ConnectCount", 80, "tcp", AllBut("5"),
       "\tservice=https\n" + sched +
           "\tchecktype=5\n\tcheckport=8080\n\trequest=\"/healthz\"\n\treceive=\"up\"\n"
           "\tvirtualhost=\"www.example.com\"\n\n"},
      {"ConnectKeepsTheBuiltInPort", 3306, "tcp", Check("connect"),
       "\tscheduler=rr\n\tprotocol=tcp\n\tchecktype=connect\n\tcheckport=80\n\n"},
      {"ConnectReadsOnlyThePort", 3306, "tcp", AllBut("connect"),
       "\tscheduler=rr\n\tprotocol=tcp\n\tchecktype=connect\n\tcheckport=8080\n\n"},
      {"Ping", 53, "udp", AllBut("ping"), "\tscheduler=rr\n\tprotocol=udp\n\tchecktype=ping\n\n"},
      {"Off", 80, "tcp", AllBut("off"), sched + "\tchecktype=off\n\n"},
      {"On", 80, "tcp", AllBut("on"), sched + "\tchecktype=on\n\n"},
  };
}

// Has no state of its own; it lets two tests run over the same CheckCase list.
class CheckRenderTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckRenderTest, GivenFieldsReplaceTheirLinesAndUnreadOnesAreLeftOut) {
  const CheckCase& c = GetParam();
  auto text = RenderLdirectordConfig(CheckedCluster(c));
  ASSERT_TRUE(text) << text.error().Text();
  // The whole text is compared, so a line for a field that the check type doesn't read fails the
  // case just as a missing line does.
  EXPECT_EQ(*text, kGlobal + CheckedHead(c, "# Virtual Service: ", "192.0.2.10") + c.check);
}

// The peer block gets the same check lines as its main block.
TEST_P(CheckRenderTest, PeerBlockHasTheSameCheck) {
  const CheckCase& c = GetParam();
  auto text = RenderLdirectordConfig(CheckedCluster(c, "192.0.2.11"));
  ASSERT_TRUE(text) << text.error().Text();
  // The head is written once, and two heading lines open the peer's part. The peer's block differs
  // from the main one in its title and in its address, which also goes into servicename and
  // comment; the real server, the fallback and the check are the same.
  EXPECT_EQ(*text, kGlobal + CheckedHead(c, "# Virtual Service: ", "192.0.2.10") + c.check +
                       "# Peer VIP Configuration\n"
                       "# Peer VIP: 192.0.2.11 Priority: master Node: 198.51.100.21\n" +
                       CheckedHead(c, "# Virtual Service for Peer VIP: ", "192.0.2.11") + c.check);
}

INSTANTIATE_TEST_SUITE_P(All, CheckRenderTest, ::testing::ValuesIn(CheckCases()),
                         [](const auto& p) { return p.param.name; });

// One run of ldirectord for every variant, with and without a peer, and on IPv6.
TEST(LdirectordReadsTest, EveryHealthCheckVariant) {
  // A case gives three texts, so its name is stored with each of them; the index into CheckCases
  // would not match the index into the results.
  std::vector<std::string> names;
  std::vector<std::string> texts;
  for (const CheckCase& c : CheckCases()) {
    // Built by hand because CheckedCluster puts its service on an IPv4 VIP. A VIP, a peer and a
    // real server of the same family are needed, since mixed families are refused.
    biz::IpvsCluster v6 = Cluster("2001:db8::10", "2001:db8::11",
                                  {{c.port, c.protocol, "rr", {{"2001:db8::31", 1, "gate"}}}});
    v6.Services[0].HealthCheck = c.health_check;
    // The clusters are copied into the braced list, which lives as long as the loop, so the
    // reference stays good.
    for (const biz::IpvsCluster& cluster :
         {CheckedCluster(c), CheckedCluster(c, "192.0.2.11"), v6}) {
      auto text = RenderLdirectordConfig(cluster);
      ASSERT_TRUE(text) << c.name << ": " << text.error().Text();
      names.push_back(c.name);
      texts.push_back(std::move(*text));
    }
  }
  const auto results = LdirectordAcceptsEach(texts);
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_TRUE(results[i]) << names[i];
}

// A block as the renderer writes it, bracketed for IPv6 as `v6` says.
std::string Block(const std::string& addr, bool v6, uint32_t port, const std::string& protocol) {
  const std::string p = std::to_string(port);
  const std::string real =
      v6 ? "\treal6=[2001:db8::31]:" + p + " gate\n" : "\treal=198.51.100.31:" + p + " gate\n";
  const std::string fallback =
      v6 ? "\tfallback6=[::1]:" + p + " gate\n" : "\tfallback=127.0.0.1:" + p + " gate\n";
  return (v6 ? "virtual6=[" + addr + "]:" : "virtual=" + addr + ":") + p + "\n" + real + fallback +
         "\tprotocol=" + protocol + "\n\n";
}

// An IPv4 block whose last line is `line`.
std::string CheckBlock(const std::string& line) {
  // `line` brings its own tab and newline; the newline added here makes the blank line that ends
  // the block.
  return "virtual=192.0.2.10:80\n\treal=198.51.100.31:80 gate\n\tprotocol=tcp\n" + line + "\n";
}

// What the renderer or validation refuses, written by hand: the real ldirectord refuses it
// too, which is why they must. One run of ldirectord for all of them.
TEST(LdirectordCheckTest, ReportsWhatLdirectordRefuses) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;  // in ldirectord's output
  };
  const std::vector<Case> cases = {
      {"IPv6 without its own directives",
       kGlobal + "virtual=2001:db8::10:80\n\treal=2001:db8::31:80 gate\n\tprotocol=tcp\n",
       "at line 9"},
      {"same port and protocol twice",
       kGlobal + Block("192.0.2.10", false, 80, "tcp") + Block("192.0.2.10", false, 80, "tcp"),
       "duplicate virtual server"},
      {"peer VIP that is the VIP spelt differently",
       kGlobal + Block("2001:db8::10", true, 80, "tcp") + Block("2001:DB8:0::10", true, 80, "tcp"),
       "duplicate virtual server"},
      // Read through the C library's text, ::ffff:192.0.2.10 and ::192.0.2.10, which loses
      // the port: different ports clash.
      {"IPv4-mapped address in hex",
       kGlobal + Block("::ffff:c000:20a", true, 80, "tcp") +
           Block("::ffff:c000:20a", true, 81, "tcp"),
       "duplicate virtual server"},
      {"IPv4-compatible address in hex",
       kGlobal + Block("::c000:20a", true, 80, "tcp") + Block("::c000:20a", true, 81, "tcp"),
       "duplicate virtual server"},
      {"IPv6 with a dotted quad", kGlobal + Block("::ffff:192.0.2.10", true, 80, "tcp"),
       "invalid address for virtual server"},
      // What validation refuses in a health check.
      {"check type outside its set", kGlobal + CheckBlock("\tchecktype=external-program\n"),
       "checktype must be"},
      {"service in capitals", kGlobal + CheckBlock("\tservice=HTTP\n"), "service must be"},
      {"check port above 65535", kGlobal + CheckBlock("\tcheckport=65536\n"),
       "checkport must be in range"},
      {"hash in a quoted text", kGlobal + CheckBlock("\trequest=\"/health#top\"\n"),
       "Unknown command"},
  };
  std::vector<std::string> texts;
  for (const Case& c : cases) texts.push_back(c.text);
  const auto results = LdirectordAcceptsEach(texts);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_FALSE(results[i]);
    // Both the exit status and the wording are checked, so a text refused for a reason other than
    // the case's own doesn't pass.
    EXPECT_THAT(results[i].message(), ::testing::HasSubstr("exit status 2"));
    EXPECT_THAT(results[i].message(), ::testing::HasSubstr(cases[i].want));
  }
}

// ldirectord's own words for a refusal, without its process id and file name: "at line
// 28: duplicate virtual server".
std::string RefusalLine(const std::string& message) {
  const size_t at = message.find(" at line ");
  return at == std::string::npos ? "" : message.substr(at + 1, message.find('\n', at) - at - 1);
}

// The batched check, which runs ldirectord's program in a way of its own, judges as a plain
// run of ldirectord does.
TEST(LdirectordCheckTest, BatchJudgesAsAPlainRun) {
  // One text that is accepted and two that are refused on different grounds, so that agreement is
  // tested on both verdicts and on more than one wording.
  const std::vector<std::string> texts = {
      ReadFile("testdata/ipv6_peer.cf"),
      kGlobal + Block("192.0.2.10", false, 80, "tcp") + Block("192.0.2.10", false, 80, "tcp"),
      kGlobal + "virtual=192.0.2.10:80\n\treal=198.51.100.31:80 tunnel\n",
  };
  const auto batched = LdirectordAcceptsEach(texts);
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    const auto plain = LdirectordAccepts(texts[i]);
    EXPECT_EQ(static_cast<bool>(batched[i]), static_cast<bool>(plain)) << batched[i].message();
    // Compared without process id and file name, which may differ between the two runs although
    // the judgement is the same.
    EXPECT_EQ(RefusalLine(batched[i].message()), RefusalLine(plain.message()));
  }
  // Agreement alone would also hold if both ways were wrong together, so the verdicts themselves
  // are pinned here.
  EXPECT_TRUE(batched[0]);
  EXPECT_THAT(RefusalLine(batched[1].message()), ::testing::HasSubstr("duplicate virtual server"));
  EXPECT_THAT(RefusalLine(batched[2].message()), ::testing::HasSubstr("forward method"));
}

// GoogleTest makes a new fixture for each test, so a test starts with an empty directory and an
// empty log.
class GenerateTest : public ::testing::Test {
 protected:
  // Generates `cluster` at `path`. The cluster is taken by value because the path is set on it,
  // which leaves worked_ as it was for the next call. With the defaults it writes to the real file
  // system with no allow-list. Repeated calls in a test add their entries to the same logger_.
  Result<LdirectordFile> Generate(biz::IpvsCluster cluster, const std::string& path,
                                  fsys::FileSystem& fs = fsys::OS(),
                                  const fsys::AllowedPaths* allowed = nullptr) {
    cluster.LdirectordConfigDir = path;
    const Context ctx = WithValue(Context::Background(), kRequest, std::string("req-7"));
    return GenerateLdirectordConfig(ctx, cluster, log::Helper(logger_), fs, allowed);
  }

  TempDir tmp_;
  // Makes the expected file modes independent of the mask the tests are started with.
  ScopedUmask umask_{022};
  std::shared_ptr<testutil::CaptureLogger> logger_ = std::make_shared<testutil::CaptureLogger>();
  const biz::IpvsCluster worked_ = Cluster("192.0.2.10", "", WorkedServices());
  // Read when the fixture is built, before a test body runs.
  // RelativePathsStartAtTheWorkingDirectory changes the working directory, and the relative path
  // would no longer lead to testdata/ from there.
  const std::string golden_ = ReadFile("testdata/worked_example.cf");
};

// Two levels of parents are missing. The mask of 027 is chosen so that it shows in the result:
// 0755 becomes 0750 for the directories and 0644 becomes 0640 for the file, while under the
// fixture's 022 both modes would come out unchanged.
TEST_F(GenerateTest, CreatesMissingParentsAndLogs) {
  ScopedUmask mask(027);
  const std::string path = tmp_.Join("a/b/ldirectord.cf");
  ASSERT_TRUE(Generate(worked_, path));

  EXPECT_EQ(ReadFile(path), golden_);
  EXPECT_EQ(Lstat(tmp_.Join("a")).st_mode & 07777, 0755u & ~027u);
  EXPECT_EQ(Lstat(tmp_.Join("a/b")).st_mode & 07777, 0755u & ~027u);
  EXPECT_EQ(Lstat(path).st_mode & 07777, 0644u & ~027u);
  EXPECT_THAT(ListDir(tmp_.Join("a/b")), ElementsAre("ldirectord.cf"));
  const std::vector<testutil::Entry> entries = logger_->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, log::Level::kInfo);
  EXPECT_EQ(entries[0].msg, "Generated ldirectord config: " + path);
  ASSERT_TRUE(entries[0].context.has_value());
  const std::string* request = entries[0].context->Value(kRequest);
  // The lookup gives a pointer that is null when the key is missing, so the test has to stop here
  // before the value is read.
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(*request, "req-7");
}

TEST_F(GenerateTest, RewriteKeepsModeAndIsByteIdentical) {
  const std::string path = tmp_.Join("ldirectord.cf");
  fsys::testing::WriteFile(path, "previous\n");
  // 0600 differs from the 0644 that a new file would get under this mask, so the final check of
  // the mode shows that the replacement took over the old file's mode.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(Generate(worked_, path));
  const std::string first = ReadFile(path);
  // The second run replaces the first one's output. Equal bytes mean that nothing in the text
  // depends on the time or on the run.
  ASSERT_TRUE(Generate(worked_, path));
  EXPECT_EQ(ReadFile(path), first);
  EXPECT_EQ(first, golden_);
  EXPECT_EQ(Lstat(path).st_mode & 07777, 0600u);
  EXPECT_THAT(ListDir(tmp_.path()), ElementsAre("ldirectord.cf"));
}

// The parent exists and the path itself is the directory, so the failure belongs to writing and
// not to making directories. The two listings show that no temporary file stays behind, either
// beside the directory or in it.
TEST_F(GenerateTest, PathNamingADirectory) {
  const std::string dir = tmp_.Join("ldirectord");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  auto generated = Generate(worked_, dir);
  ASSERT_FALSE(generated);
  EXPECT_EQ(generated.error().Text(),
            "写入ldirectord配置文件失败: open " + dir + ": is a directory");
  EXPECT_THAT(ListDir(tmp_.path()), ElementsAre("ldirectord"));
  EXPECT_THAT(ListDir(dir), ElementsAre());
  EXPECT_TRUE(logger_->Entries().empty());
}

// The error names "etc", the component that is in the way, and not the deeper directory that was
// wanted.
TEST_F(GenerateTest, ParentThatIsAFile) {
  fsys::testing::WriteFile(tmp_.Join("etc"), "");
  auto generated = Generate(worked_, tmp_.Join("etc/ldirectord/ldirectord.cf"));
  ASSERT_FALSE(generated);
  EXPECT_EQ(generated.error().Text(),
            "创建配置目录失败: mkdir " + tmp_.Join("etc") + ": not a directory");
  EXPECT_TRUE(logger_->Entries().empty());
}

TEST_F(GenerateTest, RelativePathsStartAtTheWorkingDirectory) {
  // With a null buffer and size 0 the C library allocates the result, which is why it is freed
  // below once it has been copied.
  char* cwd = ::getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  const std::string previous = cwd;
  std::free(cwd);
  // The working directory belongs to the whole process. Both results are therefore kept and
  // checked after it is set back: a failed ASSERT in between would leave the test early, and later
  // tests would look for testdata/ in the wrong place.
  ASSERT_EQ(::chdir(tmp_.path().c_str()), 0);
  const auto bare = Generate(worked_, "ldirectord.cf");
  const auto nested = Generate(worked_, "conf/ldirectord.cf");
  ASSERT_EQ(::chdir(previous.c_str()), 0);

  ASSERT_TRUE(bare);
  ASSERT_TRUE(nested);
  EXPECT_EQ(ReadFile(tmp_.Join("ldirectord.cf")), golden_);
  EXPECT_EQ(ReadFile(tmp_.Join("conf/ldirectord.cf")), golden_);
  EXPECT_THAT(ListDir(tmp_.path()), ElementsAre("conf", "ldirectord.cf"));
  const std::vector<std::string> messages = logger_->Messages();
  ASSERT_EQ(messages.size(), 2u);
  // The log names the path as it was given, not its absolute form.
  EXPECT_EQ(messages[0], "Generated ldirectord config: ldirectord.cf");
}

// The write fails as on a full disk. The old file stays whole because the new text goes to a
// temporary file first; that file is gone afterwards, and the error names the path asked for and
// not the temporary one.
TEST_F(GenerateTest, FailedWriteKeepsPreviousFile) {
  const std::string path = tmp_.Join("ldirectord.cf");
  fsys::testing::WriteFile(path, "previous\n");
  fsys::testing::FaultyFileSystem fs;
  fs.FailOn("write", ENOSPC);
  auto generated = Generate(worked_, path, fs);
  ASSERT_FALSE(generated);
  EXPECT_EQ(generated.error().Text(),
            "写入ldirectord配置文件失败: write " + path + ": no space left on device");
  EXPECT_EQ(ReadFile(path), "previous\n");
  EXPECT_THAT(ListDir(tmp_.path()), ElementsAre("ldirectord.cf"));
  EXPECT_TRUE(logger_->Entries().empty());
}

// The new text is in place: the caller goes on to the reload, and the operator is warned.
TEST_F(GenerateTest, UnsyncedDirectoryIsAWarningNotAFailure) {
  const std::string path = tmp_.Join("ldirectord.cf");
  fsys::testing::FaultyFileSystem fs;
  fs.FailOn("fsync", EIO, 1);  // the first is the new file's own
  ASSERT_TRUE(Generate(worked_, path, fs));
  EXPECT_EQ(ReadFile(path), golden_);
  const std::vector<testutil::Entry> entries = logger_->Entries();
  // The warning comes first, then the usual message, since the run goes on and succeeds.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].level, log::Level::kWarn);
  EXPECT_EQ(entries[0].msg, "Failed to sync the directory of ldirectord config " + path +
                                ": sync " + tmp_.path() + ": input/output error");
  EXPECT_EQ(entries[1].level, log::Level::kInfo);
  EXPECT_EQ(entries[1].msg, "Generated ldirectord config: " + path);
  for (const testutil::Entry& e : entries) {
    ASSERT_TRUE(e.context.has_value());
    EXPECT_EQ(*e.context->Value(kRequest), "req-7");
  }
}

TEST_F(GenerateTest, SymlinkedPathRewritesTheTarget) {
  const std::string target = tmp_.Join("ldirectord.cf.real");
  fsys::testing::WriteFile(target, "previous\n");
  const std::string link = tmp_.Join("ldirectord.cf");
  // The link's target is relative and so is resolved from the directory that holds the link, not
  // from the working directory.
  ASSERT_EQ(::symlink("ldirectord.cf.real", link.c_str()), 0);
  ASSERT_TRUE(Generate(worked_, link));
  // Replacing the file at the link's own name would have turned the link into a plain file and
  // left the target with its old text.
  EXPECT_TRUE(S_ISLNK(Lstat(link).st_mode));
  EXPECT_EQ(ReadFile(target), golden_);
  EXPECT_THAT(ListDir(tmp_.path()), ElementsAre("ldirectord.cf", "ldirectord.cf.real"));
}

// With an allow-list a refused path makes no directory and writes nothing; an allowed one is
// written as without it.
TEST_F(GenerateTest, AllowedPathsRefuseBeforeAnythingIsMade) {
  // The trailing slash names a directory, and the cases below show its reach: files directly in it
  // are allowed, while one in a subdirectory is not, nor is a path that leaves it through "..".
  // The directory doesn't exist yet at this point.
  auto allowed = fsys::AllowedPaths::Parse({tmp_.Join("etc/ldirectord/")});
  ASSERT_TRUE(allowed);
  for (const char* name :
       {"etc/other/ldirectord.cf", "etc/ldirectord/sub/x.cf", "etc/ldirectord/../ldirectord.cf"}) {
    const std::string path = tmp_.Join(name);
    auto generated = Generate(worked_, path, fsys::OS(), &*allowed);
    ASSERT_FALSE(generated) << name;
    EXPECT_EQ(generated.error().Text(),
              "写入ldirectord配置文件失败: 路径不在允许的列表中: " + path);
    // An empty listing means that not even "etc" was made. This works because the refused paths
    // are tried before the allowed one, which creates it.
    EXPECT_THAT(ListDir(tmp_.path()), ElementsAre()) << name;
  }
  // The file at an allowed name is a link out of the directory.
  const std::string path = tmp_.Join("etc/ldirectord/ldirectord.cf");
  ASSERT_TRUE(Generate(worked_, path, fsys::OS(), &*allowed));
  EXPECT_EQ(ReadFile(path), golden_);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // Points to etc/outside.cf, which doesn't exist. The name is still on the list, so the refusal
  // has to come from following the link.
  ASSERT_EQ(::symlink("../outside.cf", path.c_str()), 0);
  auto generated = Generate(worked_, path, fsys::OS(), &*allowed);
  ASSERT_FALSE(generated);
  EXPECT_EQ(generated.error().Text(), "写入ldirectord配置文件失败: 路径不在允许的列表中: " + path);
  // Writing through the link would have created outside.cf here.
  EXPECT_THAT(ListDir(tmp_.Join("etc")), ElementsAre("ldirectord"));
  // One message for the one successful run; the refusals logged nothing.
  EXPECT_EQ(logger_->Messages(), std::vector<std::string>{"Generated ldirectord config: " + path});
}

// The check before writing gives the path and text that would be written, the same refusal of
// a path the allowed paths do not name, and touches nothing.
TEST_F(GenerateTest, CheckGivesWhatWouldBeWrittenAndTouchesNothing) {
  auto allowed = fsys::AllowedPaths::Parse({tmp_.Join("etc/ldirectord/")});
  ASSERT_TRUE(allowed);
  biz::IpvsCluster cluster = worked_;
  cluster.LdirectordConfigDir = tmp_.Join("etc/ldirectord/ldirectord.cf");
  auto checked = CheckLdirectordConfig(cluster, &*allowed);
  ASSERT_TRUE(checked) << checked.error().Text();
  // The path comes back as the cluster gives it, though neither the file nor its directories
  // exist.
  EXPECT_EQ(checked->path, cluster.LdirectordConfigDir);
  EXPECT_EQ(checked->text, golden_);
  cluster.LdirectordConfigDir = tmp_.Join("etc/other/ldirectord.cf");
  checked = CheckLdirectordConfig(cluster, &*allowed);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().Text(),
            "写入ldirectord配置文件失败: 路径不在允许的列表中: " + cluster.LdirectordConfigDir);
  // Checked without the allow-list, which does not name the default path.
  cluster.LdirectordConfigDir = "";
  checked = CheckLdirectordConfig(cluster);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->path, kDefaultLdirectordConfigPath);
  // Covers the three checks above: the allowed path made no directories either.
  EXPECT_THAT(ListDir(tmp_.path()), ElementsAre());
  EXPECT_TRUE(logger_->Entries().empty());
}

// Stands in for the host's file system: every directory exists and nothing may be written,
// so the default path can be seen without touching /etc.
class ReadOnlyFileSystem : public fsys::OSFileSystem {
 public:
  // Every directory is the root; anything else cannot be opened.
  int OpenAt(int, const std::string&, int flags, mode_t mode, int& fd) override {
    // An open without O_DIRECTORY is for a file and fails with the error of a read-only file
    // system, so nothing is created on the host.
    if ((flags & O_DIRECTORY) == 0) return EROFS;
    // The directory and name asked for are ignored and "/" is opened instead, so the walk to
    // /etc/ldirectord succeeds even on a host that has no such directory.
    return OSFileSystem::OpenAt(fsys::kWorkingDir, "/", flags, mode, fd);
  }
  // Keeps an attempt to make a directory from reaching the host, where the descriptors handed out
  // above point to the real root.
  int MkdirAt(int, const std::string&, mode_t) override { return EROFS; }
};

// The default path can be seen only in the error text. That the text has the prefix for writing,
// and not the one for creating directories, shows that the run got past the parents and failed at
// the file itself.
TEST_F(GenerateTest, EmptyPathMeansTheDefault) {
  ReadOnlyFileSystem fs;
  auto generated = Generate(worked_, "", fs);
  ASSERT_FALSE(generated);
  EXPECT_EQ(
      generated.error().Text(),
      "写入ldirectord配置文件失败: open /etc/ldirectord/ldirectord.cf: read-only file system");
}

}  // namespace
}  // namespace ravelin::data
