/*
 * Pins down what validateCluster, its inner checks and validateLimits accept, the exact text they
 * refuse with and the defaults validateCluster writes into a definition. Most cases start from the
 * passing definition of Valid(), change one or more fields and compare the outcome with a whole
 * message. Where several fields are broken at once, the wanted message shows which check runs
 * first, so reordering the checks fails here even if each still works alone. Later tests follow
 * the error itself: the sentinel it wraps, and the separate chain of causes left by the inner
 * checks.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/biz/ipvs_usecase.h"

namespace ravelin::biz {
namespace {

// Precedes the detail in refusals of validateCluster and validateLimits; the inner checks, called
// by themselves, return their detail without it.
constexpr char kPrefix[] = "invalid IPVS cluster configuration: ";

// Weight 1 and mode gate equal the defaults that validation would fill in, so a real server built
// this way passes unaltered.
RealServer Real(std::string ip, uint32_t weight = 1, std::string mode = "gate") {
  return RealServer{std::move(ip), weight, std::move(mode)};
}

// Has two real servers so that a test can break the second and look for its number in the message.
// The second has weight 5, which differs from the default of 1 and so shows whether a weight that
// was set survives.
VirtualService Service(uint32_t port, std::string protocol = "tcp", std::string scheduler = "wrr") {
  VirtualService s;
  s.Port = port;
  s.Protocol = std::move(protocol);
  s.Scheduler = std::move(scheduler);
  s.RealServers = {Real("198.51.100.31"), Real("198.51.100.32", 5)};
  return s;
}

// A definition that passes, with no field left for a default; each case breaks one thing.
IpvsCluster Valid() {
  IpvsCluster c;
  c.VIP = "192.0.2.10";
  c.PeerVIP = "192.0.2.11";
  c.Priority = "backup";
  c.NodeIP = "198.51.100.21";
  c.PeerIP = "198.51.100.22";
  // Three services let a test break a later one and check that its position is reported; messages
  // count from 1, so Services[2] appears as 服务3.
  c.Services = {Service(80), Service(53, "udp", "rr"), Service(443)};
  return c;
}

// One row of a table: `change` edits a passing definition in place, and `want` decides whether
// RunCases expects a pass or a refusal.
struct Case {
  const char* name;
  std::function<void(IpvsCluster&)> change;
  std::string want;  // the whole message; empty when the definition passes
};

// Runs the rows in order. ASSERT_FALSE returns from this function alone, so a definition that is
// wrongly accepted skips the remaining rows, while the calling test goes on after RunCases.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Made anew for each row: the check fills in defaults in place, and a shared object would
    // carry those and the previous row's change into the next row.
    IpvsCluster cluster = Valid();
    c.change(cluster);
    Result<void> got = IpvsUsecase::validateCluster(cluster);
    if (c.want.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a result that succeeded.
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().Text(), c.want) << c.name;
    // Checked apart from the text, because an error that merely has the same words does not match
    // the sentinel.
    EXPECT_TRUE(got.error().Is(ErrIpvsClusterInvalid())) << c.name;
  }
}

std::string Invalid(const std::string& detail) { return kPrefix + detail; }

// Addresses are taken as written. A zone, a prefix length, a host name or a leading zero in an
// octet is refused, while IPv6 and IPv4-mapped IPv6 pass. Nothing is trimmed: in the leading blank
// row the message has two spaces after the colon, one of its own and one from the value.
TEST(ValidateCluster, ClusterFields) {
  RunCases({
      {"valid", [](IpvsCluster&) {}, ""},
      {"empty VIP", [](IpvsCluster& c) { c.VIP = ""; }, Invalid("VIP不能为空")},
      {"leading zero", [](IpvsCluster& c) { c.VIP = "192.168.001.1"; },
       Invalid("无效的VIP地址: 192.168.001.1")},
      {"zone", [](IpvsCluster& c) { c.VIP = "fe80::1%eth0"; },
       Invalid("无效的VIP地址: fe80::1%eth0")},
      {"prefix", [](IpvsCluster& c) { c.VIP = "192.0.2.0/24"; },
       Invalid("无效的VIP地址: 192.0.2.0/24")},
      {"leading blank kept", [](IpvsCluster& c) { c.VIP = " 192.0.2.10"; },
       Invalid("无效的VIP地址:  192.0.2.10")},
      {"host name", [](IpvsCluster& c) { c.VIP = "lb.example"; },
       Invalid("无效的VIP地址: lb.example")},
      {"mapped IPv6", [](IpvsCluster& c) { c.VIP = "::ffff:192.0.2.1"; }, ""},
      {"IPv6", [](IpvsCluster& c) { c.VIP = "2001:db8::10"; }, ""},
      {"empty node", [](IpvsCluster& c) { c.NodeIP = ""; }, Invalid("NodeIP不能为空")},
      {"bad node", [](IpvsCluster& c) { c.NodeIP = "10.0.0.01"; },
       Invalid("无效的NodeIP地址: 10.0.0.01")},
      {"bad VIP reported before bad node",
       [](IpvsCluster& c) {
         // Both fields are bad, but the VIP is examined first and ends the check, so the empty
         // NodeIP goes unreported.
         c.VIP = "x";
         c.NodeIP = "";
       },
       Invalid("无效的VIP地址: x")},
      {"master", [](IpvsCluster& c) { c.Priority = "master"; }, ""},
      {"priority case", [](IpvsCluster& c) { c.Priority = "Master"; },
       Invalid("无效的优先级，必须是master或backup")},
      {"no services", [](IpvsCluster& c) { c.Services.clear(); },
       Invalid("至少需要配置一个虚拟服务")},
      {"peer VIP, path and repeated services are not checked",
       [](IpvsCluster& c) {
         c.PeerVIP = "not an address";
         c.PeerIP = "";
         c.LdirectordConfigDir = "relative/../odd path.cf";
         // Valid() already has a tcp service on port 80, so this adds an exact duplicate, and it
         // still passes.
         c.Services.push_back(Service(80));
       },
       ""},
  });
}

TEST(ValidateCluster, ServiceFields) {
  // Turns an edit of a service into an edit of the cluster, aimed at its first service. `f` is
  // captured by value because the returned closure stays in the table after this call has ended.
  auto first = [](std::function<void(VirtualService&)> f) {
    return [f](IpvsCluster& c) { f(c.Services[0]); };
  };
  // Ports are probed on both sides of each bound: 1 and 65535 pass, 0 and 65536 do not. Names must
  // match in full and in case, so TCP, RR and the prefix wl are refused. An empty protocol is an
  // error, unlike an empty scheduler, which gets a default.
  RunCases({
      {"port 0", first([](VirtualService& s) { s.Port = 0; }),
       Invalid("服务1配置错误: 无效的端口号: 0")},
      {"port 1", first([](VirtualService& s) { s.Port = 1; }), ""},
      {"port 65535", first([](VirtualService& s) { s.Port = 65535; }), ""},
      {"port 65536", first([](VirtualService& s) { s.Port = 65536; }),
       Invalid("服务1配置错误: 无效的端口号: 65536")},
      {"protocol case", first([](VirtualService& s) { s.Protocol = "TCP"; }),
       Invalid("服务1配置错误: 无效的协议: TCP，支持tcp或udp")},
      {"empty protocol", first([](VirtualService& s) { s.Protocol = ""; }),
       Invalid("服务1配置错误: 无效的协议: ，支持tcp或udp")},
      {"scheduler case", first([](VirtualService& s) { s.Scheduler = "RR"; }),
       Invalid("服务1配置错误: 无效的调度算法: RR，支持: rr, wrr, lc, wlc, sh, dh")},
      {"scheduler sed", first([](VirtualService& s) { s.Scheduler = "sed"; }),
       Invalid("服务1配置错误: 无效的调度算法: sed，支持: rr, wrr, lc, wlc, sh, dh")},
      {"scheduler nq", first([](VirtualService& s) { s.Scheduler = "nq"; }),
       Invalid("服务1配置错误: 无效的调度算法: nq，支持: rr, wrr, lc, wlc, sh, dh")},
      {"scheduler prefix", first([](VirtualService& s) { s.Scheduler = "wl"; }),
       Invalid("服务1配置错误: 无效的调度算法: wl，支持: rr, wrr, lc, wlc, sh, dh")},
      {"no real servers", first([](VirtualService& s) { s.RealServers.clear(); }),
       Invalid("服务1配置错误: 至少需要配置一个真实服务器")},
      {"second and third bad: second reported",
       [](IpvsCluster& c) {
         // Indexes count from 0 and messages from 1, so Services[1] is 服务2. The walk stops there
         // and the bad protocol of Services[2] is not mentioned.
         c.Services[1].Port = 0;
         c.Services[2].Protocol = "sctp";
       },
       Invalid("服务2配置错误: 无效的端口号: 0")},
  });
  // The six names that the refusal text lists, so a name offered to the user but not accepted by
  // the check would fail here.
  for (const char* scheduler : {"rr", "wrr", "lc", "wlc", "sh", "dh"}) {
    IpvsCluster c = Valid();
    c.Services[0].Scheduler = scheduler;
    EXPECT_TRUE(IpvsUsecase::validateCluster(c).has_value()) << scheduler;
  }
}

TEST(ValidateCluster, RealServerFields) {
  // Aims at RealServers[1] of Services[0], which is why the wanted texts carry both positions, 服务1
  // and 真实服务器2.
  auto second_of_first = [](std::function<void(RealServer&)> f) {
    return [f](IpvsCluster& c) { f(c.Services[0].RealServers[1]); };
  };
  // A weight has no bound beyond its type: 4294967295, the largest uint32_t, passes. Forward modes
  // are matched exactly, so DR and GATE are refused where gate, ipip and masq pass.
  RunCases({
      {"empty IP", second_of_first([](RealServer& r) { r.IP = ""; }),
       Invalid("服务1配置错误: 真实服务器2配置错误: 真实服务器IP不能为空")},
      {"bad IP", second_of_first([](RealServer& r) { r.IP = "10.0.0.256"; }),
       Invalid("服务1配置错误: 真实服务器2配置错误: 无效的真实服务器IP地址: 10.0.0.256")},
      {"IPv6 IP", second_of_first([](RealServer& r) { r.IP = "2001:db8::31"; }), ""},
      {"largest weight", second_of_first([](RealServer& r) { r.Weight = 4294967295u; }), ""},
      {"mode DR", second_of_first([](RealServer& r) { r.ForwardMode = "DR"; }),
       Invalid("服务1配置错误: 真实服务器2配置错误: 无效的转发模式: DR")},
      {"mode case", second_of_first([](RealServer& r) { r.ForwardMode = "GATE"; }),
       Invalid("服务1配置错误: 真实服务器2配置错误: 无效的转发模式: GATE")},
      {"ipip", second_of_first([](RealServer& r) { r.ForwardMode = "ipip"; }), ""},
      {"masq", second_of_first([](RealServer& r) { r.ForwardMode = "masq"; }), ""},
      {"third service, first real server",
       [](IpvsCluster& c) {
         // Both real servers are bad; the zone in the first is reported, and the empty IP of the
         // second is not reached.
         c.Services[2].RealServers[0].IP = "::1%lo";
         c.Services[2].RealServers[1].IP = "";
       },
       Invalid("服务3配置错误: 真实服务器1配置错误: 无效的真实服务器IP地址: ::1%lo")},
  });
}

// A passing check also changes its argument: blanks are replaced by defaults in the caller's own
// object, which is what the expectations read afterwards.
TEST(ValidateCluster, PassingRunLeavesEveryDefault) {
  IpvsCluster c = Valid();
  c.Priority = "";
  c.Services[0].Scheduler = "";
  // A weight of 0 counts as not given and becomes 1, so a 0 does not survive a passing check.
  c.Services[0].RealServers[0].Weight = 0;
  c.Services[0].RealServers[0].ForwardMode = "";
  // The last real server of the last service, to show that defaults are filled in to the very end
  // of the walk.
  c.Services[2].RealServers[1].Weight = 0;
  ASSERT_TRUE(IpvsUsecase::validateCluster(c).has_value());
  EXPECT_EQ(c.Priority, "master");
  EXPECT_EQ(c.Services[0].Scheduler, "rr");
  EXPECT_EQ(c.Services[0].RealServers[0].Weight, 1u);
  EXPECT_EQ(c.Services[0].RealServers[0].ForwardMode, "gate");
  EXPECT_EQ(c.Services[2].RealServers[1].Weight, 1u);
  // Fields that were set stay as they were.
  EXPECT_EQ(c.Services[1].Scheduler, "rr");
  // Belongs to the same service as a weight that was filled in above, so the default is decided
  // for each real server separately.
  EXPECT_EQ(c.Services[0].RealServers[1].Weight, 5u);
  EXPECT_EQ(c.PeerVIP, "192.0.2.11");
}

// Defaults are written during the walk rather than after it has succeeded, and a failure does not
// undo them. After a refusal the caller therefore holds a partly filled definition.
TEST(ValidateCluster, DefaultsAreWrittenOnlyAsFarAsTheWalkGoes) {
  IpvsCluster c = Valid();
  c.Priority = "";
  c.Services[0].Scheduler = "";
  c.Services[0].RealServers[0].Weight = 0;
  c.Services[0].RealServers[0].ForwardMode = "DR";  // fails after the weight default
  c.Services[1].Scheduler = "";                     // never reached
  c.Services[1].RealServers[0].Weight = 0;          // never reached
  Result<void> got = IpvsUsecase::validateCluster(c);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), Invalid("服务1配置错误: 真实服务器1配置错误: 无效的转发模式: DR"));
  // Priority, the first service's scheduler and the first real server's weight all come before the
  // failing mode, so their defaults are in place.
  EXPECT_EQ(c.Priority, "master");
  EXPECT_EQ(c.Services[0].Scheduler, "rr");
  EXPECT_EQ(c.Services[0].RealServers[0].Weight, 1u);
  EXPECT_EQ(c.Services[1].Scheduler, "");
  EXPECT_EQ(c.Services[1].RealServers[0].Weight, 0u);

  // The priority is settled before the services are counted, so its default is written even though
  // the empty list is then refused.
  IpvsCluster no_services = Valid();
  no_services.Priority = "";
  no_services.Services.clear();
  ASSERT_FALSE(IpvsUsecase::validateCluster(no_services).has_value());
  EXPECT_EQ(no_services.Priority, "master");
}

// Called directly, the inner checks return the bare detail, without position, prefix or sentinel.
// validateCluster adds those, so an error taken straight from an inner check cannot be recognised
// by the sentinel.
TEST(ValidateCluster, InnerErrorsWrapNothing) {
  VirtualService s = Service(0);
  Result<void> got = IpvsUsecase::validateVirtualService(s);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "无效的端口号: 0");
  EXPECT_EQ(got.error().Unwrap(), nullptr);

  // Weight and mode are blank as well, but those blanks would be filled rather than refused, which
  // leaves the IP as the one fault.
  RealServer r{"", 0, ""};
  got = IpvsUsecase::validateRealServer(r);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "真实服务器IP不能为空");
  EXPECT_EQ(got.error().Unwrap(), nullptr);

  // What validateCluster returns wraps the sentinel directly, and nothing else; the error of
  // the inner check is its cause (below).
  IpvsCluster c = Valid();
  c.Services[0].RealServers[0].IP = "";
  got = IpvsUsecase::validateCluster(c);
  ASSERT_FALSE(got.has_value());
  // An ASSERT, because the next lines dereference this pointer.
  ASSERT_NE(got.error().Unwrap(), nullptr);
  EXPECT_TRUE(got.error().Unwrap()->Is(ErrIpvsClusterInvalid()));
  EXPECT_EQ(got.error().Unwrap()->Unwrap(), nullptr);
  // Is() does not go by text: a new error with the sentinel's words is still a different error.
  EXPECT_FALSE(Error("invalid IPVS cluster configuration").Is(ErrIpvsClusterInvalid()));
}

TEST(ValidateCluster, HealthCheckFields) {
  // Changes the health check of the first service, giving it one first.
  auto check = [](std::function<void(HealthCheck&)> f) {
    // emplace() puts a blank health check in place, discarding one already there, so an edit
    // starts from empty fields.
    return [f](IpvsCluster& c) { f(c.Services[0].HealthCheck.emplace()); };
  };
  // End of the refusal for a bad type: one of five words, or a count from 1 to 4294967295.
  const std::string types = "negotiate, connect, ping, off, on或1到4294967295的整数";
  const std::string services =
      "dns, ftp, http, https, http_proxy, imap, imaps, ldap, ldaps, mysql, nntp, none, oracle, "
      "pgsql, pop, pops, radius, simpletcp, sip, smtp, submission";
  // The position of the service is given but the health check has no number of its own, since a
  // service holds at most one.
  auto bad = [](const std::string& detail) {
    return Invalid("服务1配置错误: 健康检查配置错误: " + detail);
  };
  // `quoted` is the value as the message must show it, with quotes and escapes. A line feed thus
  // appears as a backslash and an n, and cannot split the message in two.
  auto text = [](const std::string& what, const std::string& quoted) {
    return "无效的" + what + ": " + quoted + "，不能包含控制字符、双引号或#";
  };
  // A blank check passes, so none of its fields is required, and a CheckPort of 0 means not given.
  // For the count, 4294967296 is one more than 32 bits can hold; 0, a leading zero, a sign and a
  // trailing blank are refused too.
  std::vector<Case> cases = {
      {"nothing given", check([](HealthCheck&) {}), ""},
      {"type case", check([](HealthCheck& h) { h.CheckType = "Negotiate"; }),
       bad("无效的检查类型: Negotiate，支持: " + types)},
      {"type external", check([](HealthCheck& h) { h.CheckType = "external"; }),
       bad("无效的检查类型: external，支持: " + types)},
      {"type external-perl", check([](HealthCheck& h) { h.CheckType = "external-perl"; }),
       bad("无效的检查类型: external-perl，支持: " + types)},
      {"count 0", check([](HealthCheck& h) { h.CheckType = "0"; }),
       bad("无效的检查类型: 0，支持: " + types)},
      {"count leading zero", check([](HealthCheck& h) { h.CheckType = "05"; }),
       bad("无效的检查类型: 05，支持: " + types)},
      {"count too large", check([](HealthCheck& h) { h.CheckType = "4294967296"; }),
       bad("无效的检查类型: 4294967296，支持: " + types)},
      {"count signed", check([](HealthCheck& h) { h.CheckType = "+5"; }),
       bad("无效的检查类型: +5，支持: " + types)},
      {"count and blank", check([](HealthCheck& h) { h.CheckType = "5 "; }),
       bad("无效的检查类型: 5 ，支持: " + types)},
      {"port 1", check([](HealthCheck& h) { h.CheckPort = 1; }), ""},
      {"port 65535", check([](HealthCheck& h) { h.CheckPort = 65535; }), ""},
      {"port 65536", check([](HealthCheck& h) { h.CheckPort = 65536; }),
       bad("无效的检查端口号: 65536")},
      {"port largest", check([](HealthCheck& h) { h.CheckPort = 4294967295u; }),
       bad("无效的检查端口号: 4294967295")},
      {"service case", check([](HealthCheck& h) { h.Service = "HTTP"; }),
       bad("无效的检查服务: HTTP，支持: " + services)},
      {"service udp", check([](HealthCheck& h) { h.Service = "udp"; }),
       bad("无效的检查服务: udp，支持: " + services)},
      {"texts of any printable characters", check([](HealthCheck& h) {
         // Single quotes, a backslash, a space and non-ASCII UTF-8 bytes are all accepted, so the
         // rule must not be tightened to plain ASCII or to URL characters.
         h.Request = "/health?probe=1&x='y' 健康";
         h.Receive = "^(OK|ok)\\s*$";
         h.VirtualHost = "www.example.com";
       }),
       ""},
      {"virtual host with a quote", check([](HealthCheck& h) { h.VirtualHost = "a\"b"; }),
       bad(text("检查虚拟主机", R"("a\"b")"))},
      {"receive with a hash", check([](HealthCheck& h) { h.Receive = "OK#"; }),
       bad(text("检查应答", R"("OK#")"))},
      {"type before port", check([](HealthCheck& h) {
         // The rows with several faults fix an order: type before port, port before service and
         // request, request before receive.
         h.CheckType = "tcp";
         h.CheckPort = 70000;
       }),
       bad("无效的检查类型: tcp，支持: " + types)},
      {"port before service", check([](HealthCheck& h) {
         h.CheckPort = 70000;
         h.Service = "x";
         h.Request = "\n";
       }),
       bad("无效的检查端口号: 70000")},
      {"request before receive", check([](HealthCheck& h) {
         h.Request = "\r";
         h.Receive = "\n";
       }),
       bad(text("检查请求", R"("\r")"))},
      {"real servers before the check",
       [](IpvsCluster& c) {
         // A service's health check is examined after its real servers, so the empty IP hides the
         // bad type.
         c.Services[0].RealServers[1].IP = "";
         c.Services[0].HealthCheck.emplace().CheckType = "x";
       },
       Invalid("服务1配置错误: 真实服务器2配置错误: 真实服务器IP不能为空")},
      {"third service's check",
       [](IpvsCluster& c) { c.Services[2].HealthCheck.emplace().CheckPort = 65536; },
       Invalid("服务3配置错误: 健康检查配置错误: 无效的检查端口号: 65536")},
  };
  // Both ends of the count range stand beside the five words. The closure copies only the pointer,
  // which stays valid because it points to a string literal.
  for (const char* type : {"negotiate", "connect", "ping", "off", "on", "1", "4294967295"}) {
    cases.push_back({type, check([type](HealthCheck& h) { h.CheckType = type; }), ""});
  }
  // The 21 names of the list in `services`, so a name that the message offers but the check does
  // not accept fails here.
  for (const char* service :
       {"dns",  "ftp",   "http",   "https",     "http_proxy", "imap",   "imaps",
        "ldap", "ldaps", "mysql",  "nntp",      "none",       "oracle", "pgsql",
        "pop",  "pops",  "radius", "simpletcp", "sip",        "smtp",   "submission"}) {
    cases.push_back({service, check([service](HealthCheck& h) { h.Service = service; }), ""});
  }
  // Every text field refuses each character that would break its quoted line.
  const struct {
    const char* name;
    // A std::string because one value contains a NUL: the explicit length of 4 keeps the b that
    // follows it, which a plain C string would lose. The DEL value is split into two literals
    // because \x would otherwise take the b as a further hex digit.
    std::string value;
    const char* quoted;
  } breaking[] = {{"line feed", "/a\nb", R"("/a\nb")"},
                  {"carriage return", "/a\rb", R"("/a\rb")"},
                  {"double quote", "/a\"b", R"("/a\"b")"},
                  {"NUL", std::string("/a\0b", 4), R"("/a\x00b")"},
                  {"hash", "/a#b", R"("/a#b")"},
                  {"tab", "/a\tb", R"("/a\tb")"},
                  {"DEL",
                   "/a\x7f"
                   "b",
                   R"("/a\x7fb")"}};
  const struct {
    const char* what;
    // A pointer to member, so that one loop can set each of the three text fields.
    std::string HealthCheck::*field;
  } fields[] = {{"检查请求", &HealthCheck::Request},
                {"检查应答", &HealthCheck::Receive},
                {"检查虚拟主机", &HealthCheck::VirtualHost}};
  for (const auto& f : fields) {
    // Seven values in three fields give 21 rows. Rows for different fields share a name, so a
    // failure is told apart by the field named in its wanted text.
    for (const auto& b : breaking) {
      cases.push_back({b.name, check([f, b](HealthCheck& h) { h.*(f.field) = b.value; }),
                       bad(text(f.what, b.quoted))});
    }
  }
  RunCases(cases);
}

// Unlike priority, scheduler, weight and mode, the blanks of a health check stay blank, and a
// service without a check is not given one. Code that reads the definition afterwards has to
// expect 0 and empty strings.
TEST(ValidateCluster, HealthCheckGetsNoDefaults) {
  IpvsCluster c = Valid();
  c.Services[1].HealthCheck.emplace().CheckType = "connect";
  ASSERT_TRUE(IpvsUsecase::validateCluster(c).has_value());
  EXPECT_FALSE(c.Services[0].HealthCheck.has_value());
  const HealthCheck& h = *c.Services[1].HealthCheck;
  EXPECT_EQ(h.CheckType, "connect");
  EXPECT_EQ(h.CheckPort, 0u);
  EXPECT_EQ(h.Service, "");
  EXPECT_EQ(h.Request, "");
  EXPECT_EQ(h.Receive, "");
  EXPECT_EQ(h.VirtualHost, "");
}

// Valid() has 3 services of 2 real servers each.
TEST(ValidateLimits, CountsServicesAndAllTheirRealServers) {
  struct LimitCase {
    const char* name;
    // Filled in order: the limit on services, then the limit on real servers in total. An unset
    // one does not limit anything.
    Limits limits;
    std::string want;  // empty when the definition passes
  };
  // Limits are inclusive, so 3 services and 6 real servers pass at {3, 6}. Real servers are summed
  // over the services: a limit of 5 is exceeded by 6, although no single service has more than 2.
  const LimitCase cases[] = {
      {"none", {}, ""},
      {"at both", {3, 6}, ""},
      {"services over", {2, std::nullopt}, Invalid("虚拟服务数量超过上限: 3 > 2")},
      {"real servers over", {std::nullopt, 5}, Invalid("真实服务器总数超过上限: 6 > 5")},
      {"both over: services first", {1, 1}, Invalid("虚拟服务数量超过上限: 3 > 1")},
  };
  for (const LimitCase& c : cases) {
    Result<void> got = IpvsUsecase::validateLimits(Valid(), c.limits);
    if (c.want.empty()) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().Text(), c.want) << c.name;
    EXPECT_TRUE(got.error().Is(ErrIpvsClusterInvalid())) << c.name;
  }
}

// Besides the sentinel, a refusal keeps the error of the check that failed, and that error the
// one of the check below it: the chain of causes, outermost first.
TEST(ValidateCluster, RefusalKeepsTheErrorsOfTheInnerChecks) {
  struct ChainCase {
    const char* name;
    std::function<void(IpvsCluster&)> change;
    // A fault in a cluster field leaves no cause. One in a service field leaves two, with and
    // without the position, and one in a real server leaves three, each text dropping the leading
    // position of the one before.
    std::vector<std::string> causes;
  };
  const std::vector<ChainCase> cases = {
      {"the cluster's own field", [](IpvsCluster& c) { c.VIP = ""; }, {}},
      {"a service's field",
       [](IpvsCluster& c) { c.Services[1].Port = 0; },
       {"服务2配置错误: 无效的端口号: 0", "无效的端口号: 0"}},
      {"a real server's field",
       [](IpvsCluster& c) { c.Services[2].RealServers[1].IP = ""; },
       {"服务3配置错误: 真实服务器2配置错误: 真实服务器IP不能为空",
        "真实服务器2配置错误: 真实服务器IP不能为空", "真实服务器IP不能为空"}},
  };
  for (const ChainCase& c : cases) {
    // Adds the row's name to each failure reported in this pass, including those from the loop
    // over the causes.
    SCOPED_TRACE(c.name);
    IpvsCluster cluster = Valid();
    c.change(cluster);
    Result<void> got = IpvsUsecase::validateCluster(cluster);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Is(ErrIpvsClusterInvalid()));
    std::vector<std::string> causes;
    // Cause() and Unwrap() are separate links: from the outer error, Unwrap() leads to the
    // sentinel and Cause() to the errors of the inner checks. The loop ends at the innermost one,
    // which has no cause.
    for (const Error* e = got.error().Cause(); e != nullptr; e = e->Cause()) {
      causes.push_back(e->Text());
      EXPECT_EQ(e->Unwrap(), nullptr) << e->Text();  // the inner checks wrap nothing
    }
    EXPECT_EQ(causes, c.causes);
    // The outer text must be the prefix plus the nearest cause, which keeps message and chain in
    // step. Without a cause there is nothing to compare.
    if (!c.causes.empty()) {
      EXPECT_EQ(got.error().Text(), Invalid(c.causes.front()));
    }
  }
}

}  // namespace
}  // namespace ravelin::biz
