/*
 * Checks the entries that come out below the process logger, after the filter and the fixed fields
 * have done their work. The fixture pins the zone, the clock and the identity, and helper
 * functions with #line directives pin the calling statement, so whole entries can be compared as
 * text. Entries are read by position: a key at each even index, its value right after it.
 */
#include "pkg/log/process_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

#include "pkg/log/fake_clock.h"
#include "pkg/trace/span.h"

namespace ravelin::log {
namespace {

using ::testing::ElementsAre;

// Keeps each entry as the text of its alternating keys and values. It takes no lock, so a test may
// log to it from one thread only.
class Recorder final : public Logger {
 public:
  void Log(Level, std::span<const Value> keyvals, const std::source_location&,
           const Context*) override {
    std::vector<std::string> e;
    for (const Value& v : keyvals) e.push_back(v.ToString());
    entries.push_back(std::move(e));
  }
  std::vector<std::vector<std::string>> entries;
};

// Logging statements at known places; defined at the end of this file, under their own #line.
void LogAtDataIpvs41(const Helper& h);
// The tests expect the exact lines these functions log from, so a line added above a logging
// statement in their bodies changes the caller field unless a #line directive follows the
// addition.
void LogTwiceInIpvsCc(const Helper& h, FakeClock& clock);

class ProcessLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This zone is eight hours east of UTC, hence the +08:00 in the expected timestamps.
    setenv("TZ", "CST-8", 1);
    tzset();
  }
  // 1754276845 is 03:07:25 UTC on 2025-08-04, which is 11:07:25 in the fixture's zone.
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(
      std::chrono::system_clock::time_point(std::chrono::seconds(1754276845)));
  std::shared_ptr<Recorder> rec_ = std::make_shared<Recorder>();
  Identity identity_{"lb-node-1", "ravelin", "1a2b3c4d"};
};

TEST_F(ProcessLoggerTest, SevenFixedFieldsPrecedeTheEntry) {
  Helper h(NewProcessLogger(rec_, false, identity_, clock_));
  LogAtDataIpvs41(h);
  ASSERT_EQ(rec_->entries.size(), 1u);
  // The caller keeps two components of internal/data/ipvs. With no context bound, the trace and
  // span keys are still present with empty values, so later fields do not shift.
  EXPECT_THAT(
      rec_->entries[0],
      ElementsAre("timestamp", "2025-08-04T11:07:25+08:00", "caller", "data/ipvs:41", "service.id",
                  "lb-node-1", "service.name", "ravelin", "service.version", "1a2b3c4d", "trace.id",
                  "", "span.id", "", "msg", "Listing IPVS clusters"));
}

TEST_F(ProcessLoggerTest, TimestampAndCallerAreEvaluatedPerEntry) {
  Helper h(NewProcessLogger(rec_, false, identity_, clock_));
  LogTwiceInIpvsCc(h, *clock_);
  ASSERT_EQ(rec_->entries.size(), 2u);
  EXPECT_EQ(rec_->entries[0][1], "2025-08-04T11:07:25+08:00");
  EXPECT_EQ(rec_->entries[0][3], "ipvs.cc:7");
  EXPECT_EQ(rec_->entries[1][1], "2025-08-04T11:08:26+08:00");
  // The only slash is at index 0, so there is no earlier component to cut away and the name stays
  // whole. The first entry's file has no slash and is kept whole too.
  EXPECT_EQ(rec_->entries[1][3], "/ipvs.cc:9");
}

TEST_F(ProcessLoggerTest, TraceAndSpanComeFromTheBoundContext) {
  trace::SpanContext span;
  span.trace_id = {0x4b, 0xf9, 0x2f, 0x35, 0x77, 0xb3, 0x4d, 0xa6,
                   0xa3, 0xce, 0x92, 0x9d, 0x0e, 0x0e, 0x47, 0x36};
  // The leading zero byte shows that each byte gives two hexadecimal digits: the text starts with
  // 00f0, not f0.
  span.span_id = {0x00, 0xf0, 0x67, 0xaa, 0x0b, 0xa9, 0x02, 0xb7};
  // This span is stored in the context but its identifiers are left unset, which must print the
  // same as having no span.
  trace::SpanContext zero;
  Helper h(NewProcessLogger(rec_, false, identity_, clock_));

  h.WithContext(trace::ContextWithSpan(Context::Background(), span)).Info("traced");
  h.WithContext(trace::ContextWithSpan(Context::Background(), zero)).Info("zero span");
  h.WithContext(Context::Background()).Info("no span");
  h.Info("unbound");

  ASSERT_EQ(rec_->entries.size(), 4u);
  EXPECT_EQ(rec_->entries[0][11], "4bf92f3577b34da6a3ce929d0e0e4736");
  EXPECT_EQ(rec_->entries[0][13], "00f067aa0ba902b7");
  // Entries 1 to 3 are the unset span, the context without a span and the logger without a
  // context. Index 11 holds the trace value and index 13 the span value.
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(rec_->entries[i][10], "trace.id");
    EXPECT_EQ(rec_->entries[i][11], "") << i;
    EXPECT_EQ(rec_->entries[i][13], "") << i;
  }
}

TEST_F(ProcessLoggerTest, DebugFlagSetsTheThreshold) {
  for (bool debug : {false, true}) {
    auto rec = std::make_shared<Recorder>();
    Helper h(NewProcessLogger(rec, debug, identity_, clock_));
    h.Debugf("health check --> component: {}, status: {}", "Data", "UP");
    h.Info("info");
    ASSERT_EQ(rec->entries.size(), debug ? 2u : 1u);
    // The message is the last value of an entry. With the flag off the debug line is dropped, so
    // the info line becomes entry 0.
    EXPECT_EQ(rec->entries[0].back(),
              debug ? "health check --> component: Data, status: UP" : "info");
  }
}

// Counts the readings of the wall clock, that is the timestamps computed.
class CountingClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    ++readings;
    return std::chrono::system_clock::time_point(std::chrono::seconds(1754276845));
  }
  std::chrono::steady_clock::time_point Monotonic() const override { return {}; }
  // Now() is const, so the count it raises has to be mutable.
  mutable std::atomic<int> readings = 0;
};

TEST_F(ProcessLoggerTest, DroppedEntryComputesNoFixedField) {
  auto clock = std::make_shared<CountingClock>();
  Helper h(NewProcessLogger(rec_, false, identity_, clock));
  // Here a further prefix is added on top of the filter; an entry dropped through it must leave
  // the clock unread as well.
  Helper component(With(NewProcessLogger(rec_, false, identity_, clock), {"component", "data"}));
  h.Debug("dropped");
  h.WithContext(Context::Background()).Debug("dropped");
  component.Debug("dropped");
  EXPECT_EQ(clock->readings, 0);
  EXPECT_TRUE(rec_->entries.empty());
  // One kept entry reads the clock exactly once, and the added prefix lands between the fixed
  // fields and the message.
  component.WithContext(Context::Background()).Info("kept");
  EXPECT_EQ(clock->readings, 1);
  ASSERT_EQ(rec_->entries.size(), 1u);
  EXPECT_THAT(rec_->entries[0], ElementsAre("timestamp", "2025-08-04T11:07:25+08:00", "caller",
                                            ::testing::_, "service.id", "lb-node-1", "service.name",
                                            "ravelin", "service.version", "1a2b3c4d", "trace.id",
                                            "", "span.id", "", "component", "data", "msg", "kept"));
}

#line 41 "internal/data/ipvs"
void LogAtDataIpvs41(const Helper& h) { h.Info("Listing IPVS clusters"); }

#line 6 "ipvs.cc"
void LogTwiceInIpvsCc(const Helper& h, FakeClock& clock) {
  h.Info("one");
  // Adding 61 seconds takes the timestamp from 11:07:25 to 11:08:26.
  clock.Advance(std::chrono::seconds(61));
#line 9 "/ipvs.cc"
  h.Info("two");
}

}  // namespace
}  // namespace ravelin::log
