#include "pkg/netaddr/ip.h"

#include <gtest/gtest.h>

#include <string>

namespace ravelin::netaddr {
namespace {

enum class Family { kNone, kV4, kV6 };

struct Case {
  std::string text;
  Family want;
};
void PrintTo(const Case& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class IPAddressTest : public testing::TestWithParam<Case> {};

TEST_P(IPAddressTest, ClassifiesText) {
  const Case& c = GetParam();
  EXPECT_EQ(IsIPv4(c.text), c.want == Family::kV4) << '"' << c.text << '"';
  EXPECT_EQ(IsIPv6(c.text), c.want == Family::kV6) << '"' << c.text << '"';
  EXPECT_EQ(IsIPAddress(c.text), c.want != Family::kNone) << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    IPv4, IPAddressTest,
    testing::Values(Case{"10.0.0.1", Family::kV4}, Case{"0.0.0.0", Family::kV4},
                    Case{"255.255.255.255", Family::kV4}, Case{"192.0.2.10", Family::kV4},
                    Case{"10.0.0.01", Family::kNone}, Case{"192.168.001.1", Family::kNone},
                    Case{"00.1.2.3", Family::kNone}, Case{"10.0.0.256", Family::kNone},
                    Case{"10.0.0.1000", Family::kNone}, Case{"10.0.0", Family::kNone},
                    Case{"10.0.0.1.2", Family::kNone}, Case{"10..0.1", Family::kNone},
                    Case{"10.0.0.", Family::kNone}, Case{".10.0.0.1", Family::kNone},
                    Case{"10.0.0.-1", Family::kNone}, Case{"10.0.0.+1", Family::kNone},
                    Case{"0x0a.0.0.1", Family::kNone}, Case{"1e1.0.0.1", Family::kNone},
                    Case{"10.0.0.1:80", Family::kNone}, Case{"192.0.2.0/24", Family::kNone}));

INSTANTIATE_TEST_SUITE_P(
    IPv6, IPAddressTest,
    testing::Values(
        Case{"2001:db8::10", Family::kV6}, Case{"2001:DB8::AbCd", Family::kV6},
        Case{"1:2:3:4:5:6:7:8", Family::kV6}, Case{"fe80::1", Family::kV6}, Case{"::", Family::kV6},
        Case{"::1", Family::kV6}, Case{"1::", Family::kV6}, Case{"1:2:3:4:5:6:7::", Family::kV6},
        Case{"::2:3:4:5:6:7:8", Family::kV6}, Case{"1:2:3::4:5:6:7", Family::kV6},
        Case{"0000:0:00:000:0:0:0:ffff", Family::kV6}, Case{"::ffff:192.0.2.1", Family::kV6},
        Case{"::1.2.3.4", Family::kV6}, Case{"1:2:3:4:5:6:1.2.3.4", Family::kV6},
        Case{"1:2:3:4:5::1.2.3.4", Family::kV6},
        // "::" must stand for at least one group.
        Case{"1:2:3:4:5:6:7:8::", Family::kNone}, Case{"::1:2:3:4:5:6:7:8", Family::kNone},
        Case{"1:2:3:4::5:6:7:8", Family::kNone}, Case{"1:2:3:4:5:6::1.2.3.4", Family::kNone},
        Case{"1:2:3:4:5:6:7", Family::kNone}, Case{"1:2:3:4:5:6:7:8:9", Family::kNone},
        Case{"1::2::3", Family::kNone}, Case{":::", Family::kNone}, Case{"1:::2", Family::kNone},
        Case{":1:2:3:4:5:6:7", Family::kNone}, Case{"1:2:3:4:5:6:7:", Family::kNone},
        Case{":1::", Family::kNone}, Case{"::1:", Family::kNone}, Case{":", Family::kNone},
        Case{"12345::", Family::kNone}, Case{"1:2:3:4:5:6:7:00000", Family::kNone},
        Case{"g::1", Family::kNone},
        // A dotted quad only fills the last 32 bits and follows the IPv4 rule.
        Case{"1:2:3:4:5:6:7:1.2.3.4", Family::kNone}, Case{"1.2.3.4::", Family::kNone},
        Case{"::1.2.3.4:5", Family::kNone}, Case{"1.2.3.4::5", Family::kNone},
        Case{"::ffff:192.0.2.01", Family::kNone}, Case{"::ffff:192.0.2.256", Family::kNone},
        Case{"::1.2.3", Family::kNone},
        // Zones, prefixes, brackets and ports are not part of the literal.
        Case{"fe80::1%eth0", Family::kNone}, Case{"2001:db8::/32", Family::kNone},
        Case{"[::1]", Family::kNone}, Case{"[::1]:80", Family::kNone}));

INSTANTIATE_TEST_SUITE_P(
    NotAnAddress, IPAddressTest,
    testing::Values(Case{"", Family::kNone}, Case{" 10.0.0.1", Family::kNone},
                    Case{"10.0.0.1 ", Family::kNone}, Case{"10.0.0.1\n", Family::kNone},
                    Case{" ::1", Family::kNone}, Case{"::1\t", Family::kNone},
                    Case{"localhost", Family::kNone}, Case{"lb1.example.com", Family::kNone},
                    Case{"abcd", Family::kNone}, Case{std::string("10.0.0.1\0", 9), Family::kNone},
                    Case{"１０.0.0.1", Family::kNone}));

}  // namespace
}  // namespace ravelin::netaddr
