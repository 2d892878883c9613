#include "pkg/netaddr/ip.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace ravelin::netaddr {
namespace {

int AddressFamily(Family family) { return family == Family::kIPv4 ? AF_INET : AF_INET6; }

// inet_pton's AF_INET reading, without the copy it needs for a NUL: four decimal parts of
// at most 255 split by single dots, a part of two digits or more never beginning with 0,
// nothing else. Called once per real server of a create, where inet_pton's own scan of the
// copy cost more than the rest of the checks.
bool ParseIPv4(std::string_view s, std::array<uint8_t, 16>& bytes) {
  size_t part = 0;
  unsigned value = 0;
  size_t digits = 0;
  for (const char c : s) {
    if (c >= '0' && c <= '9') {
      if (digits == 1 && value == 0) return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 255) return false;
      ++digits;
    } else if (c == '.' && digits > 0 && part < 3) {
      bytes[part++] = static_cast<uint8_t>(value);
      value = 0;
      digits = 0;
    } else {
      return false;
    }
  }
  if (part != 3 || digits == 0) return false;
  bytes[3] = static_cast<uint8_t>(value);
  return true;
}

}  // namespace

std::string_view Name(Family family) { return family == Family::kIPv4 ? "IPv4" : "IPv6"; }

std::optional<IP> Parse(std::string_view s) {
  // INET6_ADDRSTRLEN holds the longest address text
  // ("ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", 45 bytes) and its NUL; a longer text is
  // refused before it is scanned.
  if (s.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  // Every IPv6 text has a colon and no IPv4 text has one (inet_pton's AF_INET reading refuses
  // any byte but digits and dots), so the colon alone says which reading can accept the text;
  // the dotted quad, by far the most usual, is tried before the colon is looked for.
  IP ip;
  if (ParseIPv4(s, ip.bytes)) return ip;
  if (s.find(':') == std::string_view::npos) return std::nullopt;
  // inet_pton reads up to a NUL: the text is copied with one after it, and a text with a NUL
  // of its own, which would be read cut short, is refused.
  if (s.find('\0') != std::string_view::npos) return std::nullopt;
  char text[INET6_ADDRSTRLEN];
  std::memcpy(text, s.data(), s.size());
  text[s.size()] = '\0';
  if (::inet_pton(AF_INET6, text, ip.bytes.data()) != 1) return std::nullopt;
  ip.family = Family::kIPv6;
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
