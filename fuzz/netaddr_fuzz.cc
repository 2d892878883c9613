// The IP-address rule over outside input, against a reference written from the rule itself:
// an IPv4 dotted quad without leading zeros, or an IPv6 literal of hexadecimal groups of one
// to four digits, at most one "::" standing for one group or more, and a dotted quad allowed
// as the last 32 bits. The address read back from its printed form is the same address, and
// the IPv4-mapped test agrees with the bytes.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "pkg/netaddr/ip.h"

namespace ravelin::fuzz {
namespace {

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    const size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

bool IsDottedQuad(std::string_view s) {
  const auto parts = Split(s, '.');
  if (parts.size() != 4) return false;
  for (std::string_view p : parts) {
    if (p.empty() || p.size() > 3 || (p.size() > 1 && p[0] == '0')) return false;
    int v = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
  }
  return true;
}

bool IsHexGroup(std::string_view g) {
  if (g.empty() || g.size() > 4) return false;
  for (char c : g) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// The groups of one side of "::" (none when it is empty), a dotted quad counting as two when
// `last` (the side ends the text) allows one at its end; nothing when a group is malformed.
std::optional<size_t> Groups(std::string_view side, bool last) {
  if (side.empty()) return 0;
  const auto groups = Split(side, ':');
  size_t n = 0;
  for (size_t i = 0; i < groups.size(); ++i) {
    if (last && i + 1 == groups.size() && IsDottedQuad(groups[i])) {
      n += 2;
    } else if (IsHexGroup(groups[i])) {
      ++n;
    } else {
      return std::nullopt;
    }
  }
  return n;
}

bool IsIPv6Literal(std::string_view s) {
  const size_t gap = s.find("::");
  if (gap == std::string_view::npos) {
    const auto n = Groups(s, true);
    return n && *n == 8;
  }
  const std::string_view head = s.substr(0, gap);
  const std::string_view tail = s.substr(gap + 2);
  if (tail.find("::") != std::string_view::npos || tail.starts_with(":")) return false;
  const auto before = Groups(head, false);
  const auto after = Groups(tail, true);
  return before && after && *before + *after <= 7;
}

}  // namespace
}  // namespace ravelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravelin;
  const std::string_view s = fuzz::AsText(data, size);
  const auto ip = netaddr::Parse(s);
  const bool v4 = fuzz::IsDottedQuad(s);
  const bool v6 = !v4 && fuzz::IsIPv6Literal(s);
  fuzz::Require(ip.has_value() == (v4 || v6), "the rule accepts exactly the address texts",
                std::string(s));
  if (!ip) return 0;
  fuzz::Require((ip->family == netaddr::Family::kIPv4) == v4, "the family is the text's",
                std::string(s));
  fuzz::Require(netaddr::IsIPv4(s) == v4 && netaddr::IsIPv6(s) == v6 && netaddr::IsIPAddress(s),
                "the tests agree with Parse", std::string(s));
  const std::string printed = netaddr::Format(*ip);
  fuzz::Require(netaddr::Parse(printed) == ip, "the printed form reads back as the address",
                std::string(s) + " -> " + printed);
  if (v4) fuzz::Require(printed == s, "an IPv4 address has one spelling", std::string(s));
  const bool mapped =
      v6 && ip->bytes[10] == 0xff && ip->bytes[11] == 0xff &&
      std::all_of(ip->bytes.begin(), ip->bytes.begin() + 10, [](uint8_t b) { return b == 0; });
  fuzz::Require(netaddr::IsIPv4Mapped(*ip) == mapped, "IsIPv4Mapped is the ::ffff:0:0/96 test",
                printed);
  return 0;
}
