/*
 * Converts between RFC 3339 text and a message that holds seconds since 1970 in field 1 and
 * nanoseconds in field 2, reached by number through reflection. Parsing runs a cursor over the
 * whole text, judges the result in one place and then turns the date into a day count; formatting
 * splits the seconds into days and time of day and turns the days back into a date. Both
 * directions apply the same limits on seconds.
 */
#include "pkg/encoding/timestamp.h"

#include <fmt/format.h>

#include <cstdint>

#include "pkg/text/quote.h"

namespace ravelin::encoding {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::Message;

constexpr int64_t kMinSeconds = -62135596800;  // 0001-01-01T00:00:00Z
constexpr int64_t kMaxSeconds = 253402300799;  // 9999-12-31T23:59:59Z
constexpr int32_t kNanosPerSecond = 1000000000;
constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar (H. Hinnant's
// days_from_civil).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Counts years from March so that a leap day falls at the end of a year. For 1970-01-01, y
  // becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year, month, day;
};

// The inverse of DaysFromCivil. Day 0 becomes 719468, which gives era 4, doe 135080, yoe 369, doy
// 306 and mp 10, hence day 1, month 1 and, with the year moved on for January, 1970.
Civil CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// `month` must be within 1 to 12, as it indexes the table.
int64_t DaysInMonth(int64_t year, int64_t month) {
  static constexpr int64_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads the text of a timestamp left to right; any mismatch leaves ok false.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  // Reads exactly `n` digits. On a mismatch it returns 0 and the caller may go on reading, since
  // nothing sets `ok` back to true.
  int64_t Digits(size_t n) {
    int64_t v = 0;
    for (size_t k = 0; k < n; ++k, ++i_) {
      if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') {
        ok = false;
        return 0;
      }
      v = v * 10 + (s_[i_] - '0');
    }
    return v;
  }
  void Expect(char c) {
    if (!Take(c)) ok = false;
  }
  bool Take(char c) {
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  // One to nine digits of a fraction of a second, as nanoseconds.
  int32_t Fraction() {
    int32_t nanos = 0;
    int32_t scale = kNanosPerSecond;
    const size_t from = i_;
    for (; i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; ++i_) {
      scale /= 10;
      // The ninth digit has scale 1 and a tenth brings it to 0, so ten digits are refused even
      // when the last is a zero. For ".5" the first scale is 100000000, giving 500000000.
      if (scale == 0) ok = false;
      nanos += (s_[i_] - '0') * scale;
    }
    if (i_ == from) ok = false;
    return ok ? nanos : 0;
  }
  bool AtEnd() const { return i_ == s_.size(); }

  bool ok = true;

 private:
  std::string_view s_;
  size_t i_ = 0;
};

Error Invalid(std::string_view text) {
  return Error(fmt::format("invalid timestamp {}", text::Quote(text)));
}

}  // namespace

Result<void> ParseTimestamp(std::string_view text, Message* msg) {
  Cursor c(text);
  const int64_t year = c.Digits(4);
  c.Expect('-');
  const int64_t month = c.Digits(2);
  c.Expect('-');
  const int64_t day = c.Digits(2);
  c.Expect('T');
  const int64_t hour = c.Digits(2);
  c.Expect(':');
  const int64_t minute = c.Digits(2);
  c.Expect(':');
  const int64_t second = c.Digits(2);
  const int32_t nanos = c.Take('.') ? c.Fraction() : 0;
  int64_t offset = 0;
  if (!c.Take('Z')) {
    const bool east = c.Take('+');
    // With neither 'Z' nor '+', a '-' is required, so a time without a zone is refused.
    if (!east) c.Expect('-');
    const int64_t hours = c.Digits(2);
    c.Expect(':');
    const int64_t minutes = c.Digits(2);
    if (hours > 23 || minutes > 59) c.ok = false;
    offset = (east ? 1 : -1) * (hours * 3600 + minutes * 60);
  }
  // The order matters: the month is checked before DaysInMonth uses it as an index.
  if (!c.ok || !c.AtEnd() || year < 1 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
    return Fail(Invalid(text));
  }
  // The offset is subtracted to reach UTC: 08:00:00+08:00 has an offset of 28800 and becomes
  // 00:00:00Z.
  const int64_t seconds = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 +
                          minute * 60 + second - offset;
  // An offset can push a valid date over the limit: 0001-01-01T00:00:00+01:00 lies 3600 seconds
  // before kMinSeconds. `msg` is written only after this last check, so a refused text leaves it
  // unchanged.
  if (seconds < kMinSeconds || seconds > kMaxSeconds) return Fail(Invalid(text));
  const Descriptor* d = msg->GetDescriptor();
  msg->GetReflection()->SetInt64(msg, d->FindFieldByNumber(1), seconds);
  msg->GetReflection()->SetInt32(msg, d->FindFieldByNumber(2), nanos);
  return {};
}

Result<std::string> FormatTimestamp(const Message& msg) {
  const Descriptor* d = msg.GetDescriptor();
  const int64_t seconds = msg.GetReflection()->GetInt64(msg, d->FindFieldByNumber(1));
  const int32_t nanos = msg.GetReflection()->GetInt32(msg, d->FindFieldByNumber(2));
  if (seconds < kMinSeconds || seconds > kMaxSeconds || nanos < 0 || nanos >= kNanosPerSecond) {
    return Fail(fmt::format("invalid timestamp: {} seconds and {} nanoseconds", seconds, nanos));
  }
  int64_t days = seconds / kSecondsPerDay;
  int64_t rest = seconds % kSecondsPerDay;
  // Division truncates towards zero, so times before 1970 need a step back: -1 second gives day 0
  // and rest -1, which becomes day -1 and rest 86399, or 1969-12-31T23:59:59.
  if (rest < 0) rest += kSecondsPerDay, --days;
  const Civil date = CivilFromDays(days);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date.year, date.month,
                                date.day, rest / 3600, rest / 60 % 60, rest % 60);
  if (nanos != 0) {
    // Picks the shortest of the three widths that loses nothing: 500000000 gives .500, 1000 gives
    // .000001 and 1 gives .000000001.
    if (nanos % 1000000 == 0) {
      out += fmt::format(".{:03}", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      out += fmt::format(".{:06}", nanos / 1000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  out += 'Z';
  return out;
}

}  // namespace ravelin::encoding
