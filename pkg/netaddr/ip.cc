#include "pkg/netaddr/ip.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace ravelin::netaddr {
namespace {

int AddressFamily(Family family) { return family == Family::kIPv4 ? AF_INET : AF_INET6; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// inet_pton's AF_INET reading, glibc's inet_pton4, without the copy to a NUL-terminated text:
// four parts of digits joined by dots, each 0 to 255 and without a leading zero. Any other
// byte, a NUL included, refuses the text. Fills out[0..3]; leaves them unspecified on refusal.
bool ReadDottedQuad(std::string_view s, uint8_t* out) {
  const char* p = s.data();
  const char* const end = p + s.size();
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && (p == end || *p++ != '.')) return false;
    if (p == end || !IsDigit(*p)) return false;
    unsigned value = *p++ - '0';
    for (; p != end && IsDigit(*p); ++p) {
      if (value == 0) return false;
      value = value * 10 + (*p - '0');
      if (value > 255) return false;
    }
    out[i] = static_cast<uint8_t>(value);
  }
  return p == end;
}

}  // namespace

std::string_view Name(Family family) { return family == Family::kIPv4 ? "IPv4" : "IPv6"; }

std::optional<IP> Parse(std::string_view s) {
  // INET6_ADDRSTRLEN holds the longest address text
  // ("ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", 45 bytes) and its NUL; a longer text is
  // refused before it is scanned.
  if (s.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  IP ip;
  // Every IPv6 text has a colon and no IPv4 text has one (inet_pton's AF_INET reading refuses
  // any byte but digits and dots), so the colon alone says which reading can accept the text.
  if (s.find(':') == std::string_view::npos) {
    if (!ReadDottedQuad(s, ip.bytes.data())) return std::nullopt;
    ip.family = Family::kIPv4;
    return ip;
  }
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
