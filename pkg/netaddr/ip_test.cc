#include "pkg/netaddr/ip.h"

#include <gtest/gtest.h>

#include <string>

namespace ravelin::netaddr {
namespace {

enum class Want { kNone, kV4, kV6 };

struct Case {
  std::string text;
  Want want;
};
void PrintTo(const Case& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class IPAddressTest : public testing::TestWithParam<Case> {};

TEST_P(IPAddressTest, ClassifiesText) {
  const Case& c = GetParam();
  EXPECT_EQ(IsIPv4(c.text), c.want == Want::kV4) << '"' << c.text << '"';
  EXPECT_EQ(IsIPv6(c.text), c.want == Want::kV6) << '"' << c.text << '"';
  EXPECT_EQ(IsIPAddress(c.text), c.want != Want::kNone) << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    IPv4, IPAddressTest,
    testing::Values(Case{"10.0.0.1", Want::kV4}, Case{"0.0.0.0", Want::kV4},
                    Case{"255.255.255.255", Want::kV4}, Case{"192.0.2.10", Want::kV4},
                    Case{"10.0.0.01", Want::kNone}, Case{"192.168.001.1", Want::kNone},
                    Case{"00.1.2.3", Want::kNone}, Case{"10.0.0.256", Want::kNone},
                    Case{"10.0.0.1000", Want::kNone}, Case{"10.0.0", Want::kNone},
                    Case{"10.0.0.1.2", Want::kNone}, Case{"10..0.1", Want::kNone},
                    Case{"10.0.0.", Want::kNone}, Case{".10.0.0.1", Want::kNone},
                    Case{"10.0.0.-1", Want::kNone}, Case{"10.0.0.+1", Want::kNone},
                    Case{"0x0a.0.0.1", Want::kNone}, Case{"1e1.0.0.1", Want::kNone},
                    Case{"10.0.0.1:80", Want::kNone}, Case{"192.0.2.0/24", Want::kNone}));

INSTANTIATE_TEST_SUITE_P(
    IPv6, IPAddressTest,
    testing::Values(Case{"2001:db8::10", Want::kV6}, Case{"2001:DB8::AbCd", Want::kV6},
                    Case{"1:2:3:4:5:6:7:8", Want::kV6}, Case{"fe80::1", Want::kV6},
                    Case{"::", Want::kV6}, Case{"::1", Want::kV6}, Case{"1::", Want::kV6},
                    Case{"1:2:3:4:5:6:7::", Want::kV6}, Case{"::2:3:4:5:6:7:8", Want::kV6},
                    Case{"1:2:3::4:5:6:7", Want::kV6}, Case{"0000:0:00:000:0:0:0:ffff", Want::kV6},
                    Case{"::ffff:192.0.2.1", Want::kV6}, Case{"::1.2.3.4", Want::kV6},
                    Case{"1:2:3:4:5:6:1.2.3.4", Want::kV6}, Case{"1:2:3:4:5::1.2.3.4", Want::kV6},
                    // The longest texts an address can have, 45 bytes.
                    Case{"ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", Want::kV6},
                    Case{"0000:0000:0000:0000:0000:0000:255.255.255.255", Want::kV6},
                    // "::" must stand for at least one group.
                    Case{"1:2:3:4:5:6:7:8::", Want::kNone}, Case{"::1:2:3:4:5:6:7:8", Want::kNone},
                    Case{"1:2:3:4::5:6:7:8", Want::kNone},
                    Case{"1:2:3:4:5:6::1.2.3.4", Want::kNone}, Case{"1:2:3:4:5:6:7", Want::kNone},
                    Case{"1:2:3:4:5:6:7:8:9", Want::kNone}, Case{"1::2::3", Want::kNone},
                    Case{":::", Want::kNone}, Case{"1:::2", Want::kNone},
                    Case{":1:2:3:4:5:6:7", Want::kNone}, Case{"1:2:3:4:5:6:7:", Want::kNone},
                    Case{":1::", Want::kNone}, Case{"::1:", Want::kNone}, Case{":", Want::kNone},
                    Case{"12345::", Want::kNone}, Case{"1:2:3:4:5:6:7:00000", Want::kNone},
                    Case{"g::1", Want::kNone},
                    // A dotted quad only fills the last 32 bits and follows the IPv4 rule.
                    Case{"1:2:3:4:5:6:7:1.2.3.4", Want::kNone}, Case{"1.2.3.4::", Want::kNone},
                    Case{"::1.2.3.4:5", Want::kNone}, Case{"1.2.3.4::5", Want::kNone},
                    Case{"::ffff:192.0.2.01", Want::kNone}, Case{"::ffff:192.0.2.256", Want::kNone},
                    Case{"::1.2.3", Want::kNone},
                    // Zones, prefixes, brackets and ports are not part of the literal.
                    Case{"fe80::1%eth0", Want::kNone}, Case{"2001:db8::/32", Want::kNone},
                    Case{"[::1]", Want::kNone}, Case{"[::1]:80", Want::kNone}));

INSTANTIATE_TEST_SUITE_P(
    NotAnAddress, IPAddressTest,
    testing::Values(Case{"", Want::kNone}, Case{" 10.0.0.1", Want::kNone},
                    Case{"10.0.0.1 ", Want::kNone}, Case{"10.0.0.1\n", Want::kNone},
                    Case{" ::1", Want::kNone}, Case{"::1\t", Want::kNone},
                    Case{"localhost", Want::kNone}, Case{"lb1.example.com", Want::kNone},
                    Case{"abcd", Want::kNone}, Case{std::string("10.0.0.1\0", 9), Want::kNone},
                    Case{"１０.0.0.1", Want::kNone},
                    Case{"ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.2555", Want::kNone},
                    Case{"10.0.0.1" + std::string(1 << 20, ' '), Want::kNone},
                    Case{std::string(1 << 20, '1'), Want::kNone}));

TEST(ParseTest, SpellingsOfOneAddressAreEqual) {
  const auto lower = Parse("2001:db8::10");
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->family, Family::kIPv6);
  EXPECT_EQ(Parse("2001:DB8:0::10"), lower);
  EXPECT_EQ(Parse("2001:0db8:0000:0000:0000:0000:0000:0010"), lower);
  EXPECT_NE(Parse("2001:db8::11"), lower);
  EXPECT_EQ(Parse("::ffff:c000:20a"), Parse("::FFFF:192.0.2.10"));
  // An IPv4 address and its mapped IPv6 form are different addresses.
  EXPECT_NE(Parse("192.0.2.10"), Parse("::ffff:192.0.2.10"));
  EXPECT_EQ(Parse("192.0.2.10")->family, Family::kIPv4);
}

struct FormCase {
  std::string text;
  bool mapped;
  std::string formatted;
};

TEST(ParseTest, MappedWhateverTheSpellingAndFormattedAsTheCLibraryDoes) {
  const FormCase cases[] = {
      {"::ffff:192.0.2.10", true, "::ffff:192.0.2.10"},
      {"::ffff:c000:20a", true, "::ffff:192.0.2.10"},
      {"0:0:0:0:0:FFFF:C000:020A", true, "::ffff:192.0.2.10"},
      {"::ffff:0:0", true, "::ffff:0.0.0.0"},
      // IPv4-compatible addresses: not mapped, yet written with a dotted quad.
      {"::c000:20a", false, "::192.0.2.10"},
      {"::1", false, "::1"},
      {"::", false, "::"},
      {"::fffe:c000:20a", false, "::fffe:c000:20a"},
      {"1::ffff:c000:20a", false, "1::ffff:c000:20a"},
      {"64:ff9b::192.0.2.5", false, "64:ff9b::c000:205"},
      {"2001:DB8:0:0:1:0:0:1", false, "2001:db8::1:0:0:1"},
      {"192.0.2.10", false, "192.0.2.10"},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto ip = Parse(c.text);
    ASSERT_TRUE(ip);
    EXPECT_EQ(IsIPv4Mapped(*ip), c.mapped);
    EXPECT_EQ(Format(*ip), c.formatted);
  }
}

TEST(ParseTest, FamilyNames) {
  EXPECT_EQ(Name(Family::kIPv4), "IPv4");
  EXPECT_EQ(Name(Family::kIPv6), "IPv6");
}

}  // namespace
}  // namespace ravelin::netaddr
