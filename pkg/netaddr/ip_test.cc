/*
 * Holds Parse, and the functions built on it, to two measures: tables of texts with their expected
 * answers, and the C library's own inet_pton. The parameterized suites put each text of their
 * tables through the three predicates, while the ParseTest cases look at equality, mapped
 * addresses and formatting. ExpectAgreesWithLibrary sets Parse against LibraryParse, first on
 * chosen edge cases and then on random texts. That comparison matters because Parse reads IPv4
 * texts with code of its own, which must not drift from the library's rule.
 */
#include "pkg/netaddr/ip.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace ravelin::netaddr {
namespace {

enum class Want { kNone, kV4, kV6 };

struct Case {
  std::string text;
  Want want;
};
// GoogleTest finds this by argument-dependent lookup and uses it to show a parameter.
// PrintToString quotes and escapes the text, so a NUL or a newline in a case stays visible.
void PrintTo(const Case& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class IPAddressTest : public testing::TestWithParam<Case> {};

// Asks all three predicates about each text, so an IPv4 address must also be denied by IsIPv6, and
// a refused text by all of them.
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
  // Fatal, because the next line dereferences the result.
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->family, Family::kIPv6);
  // Compares whole optionals, so a spelling that Parse refused would fail here as well.
  EXPECT_EQ(Parse("2001:DB8:0::10"), lower);
  EXPECT_EQ(Parse("2001:0db8:0000:0000:0000:0000:0000:0010"), lower);
  EXPECT_NE(Parse("2001:db8::11"), lower);
  // Both spell the same last four bytes: c0 is 192, 00 is 0, 02 is 2 and 0a is 10.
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

// Parses each text, then checks the mapped test and the text that Format gives back, which need
// not be the spelling that went in. 2001:DB8:0:0:1:0:0:1 has two zero runs of equal length, and
// the first is the one shortened. The ::fffe: and 1::ffff: cases each miss the mapped prefix in a
// single group.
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
    // Adds the text to the failure messages below, which would otherwise not tell which case of
    // the loop they belong to.
    SCOPED_TRACE(c.text);
    const auto ip = Parse(c.text);
    // Ends the whole test at a refused text, as the lines below need a value.
    ASSERT_TRUE(ip);
    EXPECT_EQ(IsIPv4Mapped(*ip), c.mapped);
    EXPECT_EQ(Format(*ip), c.formatted);
  }
}

// The C library's reading of a text: AF_INET first, then AF_INET6, and nothing for a text
// with a NUL in it (inet_pton would read it cut short) or one too long to be an address.
std::optional<IP> LibraryParse(const std::string& s) {
  if (s.size() >= INET6_ADDRSTRLEN || s.find('\0') != std::string::npos) return std::nullopt;
  // The bytes start as zeros and an IPv4 reading fills only the first four, so the unused twelve
  // are equal on both sides when the results are compared.
  IP ip;
  if (::inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
    ip.family = Family::kIPv4;
    return ip;
  }
  if (::inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.family = Family::kIPv6;
    return ip;
  }
  return std::nullopt;
}

// Both refuse a text longer than the longest address before reading it, so inet_pton is also
// asked such a text whole: the bound must not be where Parse and the C library part.
void ExpectAgreesWithLibrary(const std::string& s) {
  // Acceptance, family and all sixteen bytes must match, as the optionals are compared whole.
  EXPECT_EQ(Parse(s), LibraryParse(s)) << testing::PrintToString(s);
  // A text with a NUL is left out, since inet_pton would stop there and might accept the part
  // before it.
  if (s.size() >= INET6_ADDRSTRLEN && s.find('\0') == std::string::npos) {
    IP ip;
    // The message shows only the first 64 bytes, as a text can be over a megabyte long.
    EXPECT_NE(::inet_pton(AF_INET, s.c_str(), ip.bytes.data()), 1) << s.substr(0, 64);
    EXPECT_NE(::inet_pton(AF_INET6, s.c_str(), ip.bytes.data()), 1) << s.substr(0, 64);
  }
}

TEST(ParseTest, AgreesWithTheCLibraryOnEdgeCases) {
  // This text and the next are long runs of well-formed pieces, so no stray byte gives them away
  // early.
  std::string digits_and_dots;
  while (digits_and_dots.size() < (1 << 20)) digits_and_dots += "255.0.";
  std::string groups;
  while (groups.size() < (1 << 20)) groups += "ffff:";
  // The runs of ones and the zeros after "1.2.3." are made to be 44, 45 and 46 bytes long (6 + 38,
  // 6 + 39 and 6 + 40), on either side of the length bound. The NULs are added as single
  // characters, because inside a plain literal they would end the text. The byte \xb1 is '1' with
  // its top bit set and must not pass for a digit.
  const std::string cases[] = {
      "",
      ".",
      "..",
      "...",
      "1.2.3",
      "1.2.3.4.",
      ".1.2.3.4",
      "1..2.3",
      "1..2.3.4",
      "1.2.3.4.5",
      "256.1.1.1",
      "1.2.3.256",
      "255.255.255.255",
      "0.0.0.0",
      "01.2.3.4",
      "00.2.3.4",
      "1.2.3.04",
      "1.2.3.00",
      "1.2.3.0",
      "1.2.3.4 ",
      " 1.2.3.4",
      "1.2.3. 4",
      std::string("1.2.3.4") + '\0',
      std::string("1.2.3.4") + '\0' + "5",
      '\0' + std::string("1.2.3.4"),
      "4294967296",
      "16909060",
      "1.2.3.4/24",
      "1.2.3.4:80",
      "::1",
      "::ffff:1.2.3.4",
      "::ffff:1.2.3.04",
      "1.2.3.4::",
      "1.2.3.+4",
      "1.2.3.a",
      "0x1.2.3.4",
      "1.2.3.4\xff",
      "\xb1.2.3.4",
      "1.2.3.9999",
      "1.2.3.2550",
      // The bytes either side of the digits.
      "1.2.3./",
      "1.2.3.;",
      "/.2.3.4",
      std::string(44, '1'),
      std::string(45, '1'),
      std::string(46, '1'),
      std::string(1000, '9'),
      "1.2.3." + std::string(38, '0'),
      "1.2.3." + std::string(39, '0'),
      "1.2.3." + std::string(40, '0'),
      std::string(1 << 20, '7'),
      digits_and_dots,
      groups + "1.2.3.4",
  };
  // The checks are not fatal, so the remaining cases still run after one has failed.
  for (const std::string& s : cases) ExpectAgreesWithLibrary(s);
}

TEST(ParseTest, AgreesWithTheCLibraryOnRandomTexts) {
  // The length is given because the last of the 16 bytes is a NUL, which a plain literal would
  // lose.
  constexpr std::string_view kAlphabet("0123456789.:af \0", 16);
  // The seed is fixed, so a failure comes back on the next run with the same standard library.
  std::mt19937 random(20240601);
  std::uniform_int_distribution<size_t> length(0, 20);
  // Both bounds of the distribution are included, hence the - 1.
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  // digit draws an int, since uniform_int_distribution is not defined for char, and is cast back
  // where it is used.
  std::uniform_int_distribution<int> parts(3, 5), part_length(0, 4), digit('0', '9'), d20(0, 19);
  for (int n = 0; n < 300000; ++n) {
    std::string s;
    // Half of the rounds draw up to 20 bytes freely from the alphabet; the other half build a text
    // part by part.
    if (n % 2 == 0) {
      s.resize(length(random));
      for (char& c : s) c = kAlphabet[pick(random)];
    } else {
      // Few of the texts above are dotted quads; these are shaped like one, so that many are
      // and many miss by one part, one digit or one stray byte.
      if (d20(random) < 2) s = "::ffff:";
      // A third of these texts get the four parts a quad needs. A part of length 0 is empty, and
      // one of four digits is always refused, by its value or by its leading zero.
      for (int i = 0, k = parts(random); i < k; ++i) {
        if (i > 0) s += '.';
        for (int j = part_length(random); j > 0; --j) {
          // About one byte in twenty comes from the whole alphabet, and that one may still turn
          // out to be a digit.
          s += d20(random) == 0 ? kAlphabet[pick(random)] : static_cast<char>(digit(random));
        }
      }
    }
    ExpectAgreesWithLibrary(s);
    // Stops at the first disagreement, which an EXPECT alone would not do, so that one fault does
    // not fill the log through the remaining rounds.
    if (testing::Test::HasFailure()) return;
  }
}

TEST(ParseTest, FamilyNames) {
  EXPECT_EQ(Name(Family::kIPv4), "IPv4");
  EXPECT_EQ(Name(Family::kIPv6), "IPv6");
}

}  // namespace
}  // namespace ravelin::netaddr
