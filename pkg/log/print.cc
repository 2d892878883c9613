/*
 * Turns durations and wall-clock times into text that is appended to the caller's string. Both
 * time forms split the instant with ToLocal and share the date and offset helpers; they differ in
 * the milliseconds, the colon in the offset and the Z. Durations pass through AppendScaled, which
 * works on integers alone, so no decimal is lost to floating-point rounding.
 */
#include "pkg/log/print.h"

#include <fmt/format.h>

#include <ctime>

namespace ravelin::log {
namespace {

// Appends v / 10^prec, followed by the nonzero decimals of the remainder.
void AppendScaled(std::string& out, uint64_t v, int prec) {
  uint64_t scale = 1;
  for (int i = 0; i < prec; ++i) scale *= 10;
  fmt::format_to(std::back_inserter(out), "{}", v / scale);
  uint64_t frac = v % scale;
  if (frac == 0) return;
  // The padding keeps the remainder's leading zeros: 1001 with prec 3 leaves 1, printed as "001",
  // so the result is "1.001". For 1500 the digits "500" are cut to "5".
  std::string digits = fmt::format("{:0{}}", frac, prec);
  digits.erase(digits.find_last_not_of('0') + 1);
  out += '.';
  out += digits;
}

struct LocalTime {
  std::tm tm;
  int64_t millis;
};

LocalTime ToLocal(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // Integer division truncates toward zero, so a negative count is shifted by 999 to round down.
  // At -1 ms this gives second -1 and millis 999, which keeps millis within 0 to 999 for the
  // three-digit field.
  auto secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  LocalTime local{};
  localtime_r(&secs, &local.tm);
  local.millis = ms - static_cast<int64_t>(secs) * 1000;
  return local;
}

// Lines are written often; fmt's format-string parsing would be most of their timestamp.
void AppendDigits(std::string& out, int v, int width) {
  // Four digits is the widest field used here. A larger width would overrun the buffer, and a
  // negative v would yield characters that are not digits.
  char buf[4];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out.append(buf, static_cast<size_t>(width));
}

void AppendDateTime(std::string& out, const std::tm& tm) {
  AppendDigits(out, tm.tm_year + 1900, 4);
  out += '-';
  AppendDigits(out, tm.tm_mon + 1, 2);
  out += '-';
  AppendDigits(out, tm.tm_mday, 2);
  out += 'T';
  AppendDigits(out, tm.tm_hour, 2);
  out += ':';
  AppendDigits(out, tm.tm_min, 2);
  out += ':';
  AppendDigits(out, tm.tm_sec, 2);
}

void AppendOffset(std::string& out, long gmtoff, bool colon) {
  out += gmtoff < 0 ? '-' : '+';
  auto minutes = static_cast<int>((gmtoff < 0 ? -gmtoff : gmtoff) / 60);
  AppendDigits(out, minutes / 60, 2);
  if (colon) out += ':';
  AppendDigits(out, minutes % 60, 2);
}

}  // namespace

void AppendDuration(std::string& out, std::chrono::nanoseconds d) {
  int64_t n = d.count();
  if (n == 0) {
    out += "0s";
    return;
  }
  if (n < 0) out += '-';
  // The magnitude in unsigned arithmetic, so that the most negative value does not overflow.
  uint64_t u = n < 0 ? ~static_cast<uint64_t>(n) + 1 : static_cast<uint64_t>(n);
  if (u < 1'000'000'000) {
    if (u < 1'000) {
      AppendScaled(out, u, 0);
      out += "ns";
    } else if (u < 1'000'000) {
      AppendScaled(out, u, 3);
      out += "µs";
    } else {
      AppendScaled(out, u, 6);
      out += "ms";
    }
    return;
  }
  uint64_t secs = u / 1'000'000'000;
  uint64_t minutes = secs / 60;
  if (minutes >= 60) {
    fmt::format_to(std::back_inserter(out), "{}h{}m", minutes / 60, minutes % 60);
  } else if (minutes > 0) {
    fmt::format_to(std::back_inserter(out), "{}m", minutes);
  }
  // The whole minutes are already written, so the rest goes in as one nanosecond count:
  // 26h3m0.004s passes 4'000'000 here, which prints as "0.004".
  AppendScaled(out, (secs % 60) * 1'000'000'000 + u % 1'000'000'000, 9);
  out += 's';
}

void AppendTime(std::string& out, std::chrono::system_clock::time_point t) {
  LocalTime local = ToLocal(t);
  AppendDateTime(out, local.tm);
  out += '.';
  AppendDigits(out, static_cast<int>(local.millis), 3);
  AppendOffset(out, local.tm.tm_gmtoff, false);
}

void AppendRfc3339(std::string& out, std::chrono::system_clock::time_point t) {
  LocalTime local = ToLocal(t);
  AppendDateTime(out, local.tm);
  if (local.tm.tm_gmtoff == 0) {
    out += 'Z';
  } else {
    AppendOffset(out, local.tm.tm_gmtoff, true);
  }
}

}  // namespace ravelin::log
