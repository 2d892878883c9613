#include "pkg/netaddr/ip.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace ravelin::netaddr {
namespace {

int AddressFamily(Family family) { return family == Family::kIPv4 ? AF_INET : AF_INET6; }

}  // namespace

std::string_view Name(Family family) { return family == Family::kIPv4 ? "IPv4" : "IPv6"; }

std::optional<IP> Parse(std::string_view s) {
  // INET6_ADDRSTRLEN holds the longest address text
  // ("ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", 45 bytes) and its NUL; a longer text is
  // refused before it is scanned.
  if (s.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  // inet_pton reads up to a NUL: the text is copied with one after it, and a text with a NUL
  // of its own, which would be read cut short, is refused.
  if (s.find('\0') != std::string_view::npos) return std::nullopt;
  char text[INET6_ADDRSTRLEN];
  std::memcpy(text, s.data(), s.size());
  text[s.size()] = '\0';
  // Every IPv6 text has a colon and no IPv4 text has one (inet_pton's AF_INET reading refuses
  // any byte but digits and dots), so the colon alone says which reading can accept the text.
  const Family family = s.find(':') == std::string_view::npos ? Family::kIPv4 : Family::kIPv6;
  IP ip;
  if (::inet_pton(AddressFamily(family), text, ip.bytes.data()) != 1) return std::nullopt;
  ip.family = family;
  return ip;
}

bool IsIPAddress(std::string_view s) { return Parse(s).has_value(); }

bool IsIPv4(std::string_view s) {
  const auto ip = Parse(s);
  return ip && ip->family == Family::kIPv4;
}

bool IsIPv6(std::string_view s) {
  const auto ip = Parse(s);
  return ip && ip->family == Family::kIPv6;
}

bool IsIPv4Mapped(const IP& ip) {
  constexpr uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return ip.family == Family::kIPv6 && std::equal(kPrefix, kPrefix + 12, ip.bytes.begin());
}

std::string Format(const IP& ip) {
  char text[INET6_ADDRSTRLEN];
  // Cannot fail: the family is one inet_ntop knows and the buffer fits its longest text.
  ::inet_ntop(AddressFamily(ip.family), ip.bytes.data(), text, sizeof text);
  return text;
}

}  // namespace ravelin::netaddr
