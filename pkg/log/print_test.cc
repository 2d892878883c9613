/*
 * Checks the printed forms of durations and times against literal strings. The time tests set the
 * process's zone themselves, so their results do not depend on the host.
 */
#include "pkg/log/print.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace ravelin::log {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(PrintTest, Durations) {
  struct Case {
    nanoseconds d;
    std::string want;
  };
  const Case cases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(999), "999ns"},
      {nanoseconds(1500), "1.5µs"},
      {milliseconds(250), "250ms"},
      {microseconds(1001), "1.001ms"},
      {milliseconds(1500), "1.5s"},
      {seconds(1), "1s"},
      {minutes(2) + seconds(3), "2m3s"},
      {hours(1), "1h0m0s"},
      {hours(26) + minutes(3) + milliseconds(4), "26h3m0.004s"},
      {-milliseconds(1500), "-1.5s"},
      {nanoseconds::min(), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendDuration(out, c.d);
    EXPECT_EQ(out, c.want) << c.d.count();
  }
}

TEST(PrintTest, LocalTimesInEachZone) {
  struct Case {
    const char* tz;
    std::string rfc3339;
    std::string iso;
  };
  // POSIX zone strings count hours west of UTC as positive, so CST-8 lies at +08:00 and NST3:30 at
  // -03:30, which moves the local date back to the 3rd.
  const Case cases[] = {
      {"UTC0", "2025-08-04T03:07:25Z", "2025-08-04T03:07:25.120+0000"},
      {"CST-8", "2025-08-04T11:07:25+08:00", "2025-08-04T11:07:25.120+0800"},
      {"NST3:30", "2025-08-03T23:37:25-03:30", "2025-08-03T23:37:25.120-0330"},
  };
  // 2025-08-04T03:07:25.120Z
  auto t = std::chrono::system_clock::time_point(seconds(1754276845) + milliseconds(120));
  for (const Case& c : cases) {
    // localtime_r need not read TZ again by itself, so tzset has to follow the change. The zone
    // stays in force afterwards, and a later test that prints local time must set its own.
    setenv("TZ", c.tz, 1);
    tzset();
    std::string rfc, iso;
    AppendRfc3339(rfc, t);
    AppendTime(iso, t);
    EXPECT_EQ(rfc, c.rfc3339) << c.tz;
    EXPECT_EQ(iso, c.iso) << c.tz;
  }
}

// Truncating instead of rounding down would put -1 ms in second 0 with negative milliseconds.
TEST(PrintTest, TimeBeforeTheEpochRoundsDown) {
  setenv("TZ", "UTC0", 1);
  tzset();
  std::string out;
  AppendTime(out, std::chrono::system_clock::time_point(milliseconds(-1)));
  EXPECT_EQ(out, "1969-12-31T23:59:59.999+0000");
}

}  // namespace
}  // namespace ravelin::log
