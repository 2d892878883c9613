#include "pkg/netaddr/ip.h"

#include <cstddef>
#include <string_view>

namespace ravelin::netaddr {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsHexGroup(std::string_view group) {
  if (group.empty() || group.size() > 4) return false;
  for (char c : group) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

// Counts the 16-bit groups of a colon-separated run without "::". Only when
// `may_end_in_quad` is set may the last element be a dotted quad (worth two groups), since
// the quad can only fill the last 32 bits of the address. Returns -1 when malformed; an
// empty run has no groups.
int CountGroups(std::string_view run, bool may_end_in_quad) {
  if (run.empty()) return 0;
  int groups = 0;
  while (true) {
    const size_t colon = run.find(':');
    const std::string_view group = run.substr(0, colon);
    if (colon == std::string_view::npos) {
      if (may_end_in_quad && group.find('.') != std::string_view::npos) {
        return IsIPv4(group) ? groups + 2 : -1;
      }
      return IsHexGroup(group) ? groups + 1 : -1;
    }
    if (!IsHexGroup(group)) return -1;
    ++groups;
    run.remove_prefix(colon + 1);
  }
}

}  // namespace

// One pass: this runs for every address of a cluster when its file is rendered.
bool IsIPv4(std::string_view s) {
  int dots = 0;
  int digits = 0;  // in the current field
  int value = 0;
  for (char c : s) {
    if (c == '.') {
      if (digits == 0 || ++dots > 3) return false;
      digits = 0;
      value = 0;
      continue;
    }
    // A field starting with 0 must be just "0".
    if (!IsDigit(c) || (digits == 1 && value == 0)) return false;
    value = value * 10 + (c - '0');
    if (value > 255) return false;
    ++digits;
  }
  return dots == 3 && digits > 0;
}

bool IsIPv6(std::string_view s) {
  constexpr int kGroups = 8;
  const size_t gap = s.find("::");
  if (gap == std::string_view::npos) return CountGroups(s, true) == kGroups;
  if (s.find("::", gap + 1) != std::string_view::npos) return false;
  const int head = CountGroups(s.substr(0, gap), false);
  const int tail = CountGroups(s.substr(gap + 2), true);
  // "::" stands for at least one zero group.
  return head >= 0 && tail >= 0 && head + tail < kGroups;
}

bool IsIPAddress(std::string_view s) { return IsIPv4(s) || IsIPv6(s); }

}  // namespace ravelin::netaddr
