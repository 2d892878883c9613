#pragma once
// The IP-address rule: a text is an IP address when it is exactly an IPv4 dotted quad
// (no leading zeros) or an IPv6 literal in the RFC 4291 text forms (an IPv4 dotted quad
// allowed in the last 32 bits). Zones, prefix lengths, brackets, ports, blanks and host
// names are refused. The text is only tested, never rewritten.
//
// The C library's inet_pton draws exactly this line, so it decides: its AF_INET6 reading for
// a text with a colon, its AF_INET reading for any other.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ravelin::netaddr {

enum class Family { kIPv4, kIPv6 };

// "IPv4" or "IPv6".
std::string_view Name(Family family);

// An address read from its text. Two spellings of one address (such as 2001:DB8:0::10 and
// 2001:db8::10) compare equal.
struct IP {
  Family family = Family::kIPv4;
  std::array<uint8_t, 16> bytes{};  // network order; an IPv4 address fills the first four

  bool operator==(const IP&) const = default;
};

// The address that `s` spells, or nothing when `s` is not an IP address by the rule above.
std::optional<IP> Parse(std::string_view s);

bool IsIPAddress(std::string_view s);
bool IsIPv4(std::string_view s);
bool IsIPv6(std::string_view s);

// Whether `ip` lies in ::ffff:0:0/96, the IPv6 form of an IPv4 address, however it was spelt.
bool IsIPv4Mapped(const IP& ip);

// The C library's own text for `ip` (inet_ntop): lower case, the longest run of zero groups
// shortened to "::", and some addresses of ::/96 and ::ffff:0:0/96 ending in a dotted quad.
std::string Format(const IP& ip);

}  // namespace ravelin::netaddr
