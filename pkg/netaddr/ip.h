#pragma once
// The IP-address rule: a text is an IP address when it is exactly an IPv4 dotted quad
// (no leading zeros) or an IPv6 literal in the RFC 4291 text forms (an IPv4 dotted quad
// allowed in the last 32 bits). Zones, prefix lengths, brackets, ports, blanks and host
// names are refused. The text is only tested, never rewritten.

#include <string_view>

namespace ravelin::netaddr {

bool IsIPAddress(std::string_view s);
bool IsIPv4(std::string_view s);
bool IsIPv6(std::string_view s);

}  // namespace ravelin::netaddr
