/*
 * Drives the log with a fake clock and a capturing logger, so that windows open and close by exact
 * steps and whole lines can be compared. One test walks through the window's edges for two
 * reasons, the other calls from many threads at once. Neither waits for real time to pass.
 */
#include "pkg/auth/refusal_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "pkg/log/fake_clock.h"
#include "pkg/testutil/capture_logger.h"

namespace ravelin::auth {
namespace {

class RefusalLogTest : public ::testing::Test {
 protected:
  std::shared_ptr<testutil::CaptureLogger> logger_ = std::make_shared<testutil::CaptureLogger>();
  std::shared_ptr<log::FakeClock> clock_ =
      std::make_shared<log::FakeClock>(std::chrono::system_clock::time_point());
  // Declared after the logger and the clock, since members are initialized in this order and it
  // takes both.
  RefusalLog log_{"[HTTP]", logger_, clock_};
};

TEST_F(RefusalLogTest, OneLineASecondPerReasonCountingTheOthers) {
  log_.Refused(Refusal::kNotAccepted, "/ipvs/cluster", "127.0.0.1:4000");
  log_.Refused(Refusal::kNotAccepted, "/ipvs/cluster", "127.0.0.1:4001");
  log_.Refused(Refusal::kMissing, "/ipvs/clusters", "127.0.0.1:4002");
  // At 999 ms the first line's window is still open, so port 4003 is counted with 4001. One
  // millisecond later it is over: 4004 gets a line with "2 more". 4005 is counted again, and 4006,
  // at 6000 ms, reports that one.
  clock_->Advance(std::chrono::milliseconds(999));
  log_.Refused(Refusal::kNotAccepted, "/ipvs/cluster", "127.0.0.1:4003");
  clock_->Advance(std::chrono::milliseconds(1));
  log_.Refused(Refusal::kNotAccepted, "/ipvs/cluster", "127.0.0.1:4004");
  log_.Refused(Refusal::kNotAccepted, "/ipvs/cluster", "127.0.0.1:4005");
  clock_->Advance(std::chrono::seconds(5));
  log_.Refused(Refusal::kNotAccepted, "/ipvs/cluster", "127.0.0.1:4006");
  const std::vector<std::string> want = {
      "[HTTP] refused /ipvs/cluster from 127.0.0.1:4000: the bearer token is not accepted",
      "[HTTP] refused /ipvs/clusters from 127.0.0.1:4002: missing bearer token: send "
      "\"Authorization: Bearer TOKEN\"",
      "[HTTP] refused /ipvs/cluster from 127.0.0.1:4004: the bearer token is not accepted; 2 more "
      "for this reason since the last line",
      "[HTTP] refused /ipvs/cluster from 127.0.0.1:4006: the bearer token is not accepted; 1 more "
      "for this reason since the last line",
  };
  EXPECT_EQ(logger_->Messages(), want);
  for (const testutil::Entry& e : logger_->Entries()) EXPECT_EQ(e.level, log::Level::kWarn);
}

TEST_F(RefusalLogTest, AFloodFromManyThreadsIsOneLine) {
  // The clock stands still during the flood, so the 80000 calls share one window: one is written
  // and 79999 are counted.
  constexpr int kThreads = 8, kEach = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) log_.Refused(Refusal::kMalformed, "/x", "127.0.0.1:1");
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(logger_->Messages().size(), 1u);
  clock_->Advance(std::chrono::seconds(1));
  log_.Refused(Refusal::kMalformed, "/x", "127.0.0.1:1");
  // Fatal on failure, because the next check indexes the second line.
  ASSERT_EQ(logger_->Messages().size(), 2u);
  EXPECT_NE(logger_->Messages()[1].find(fmt::format("; {} more", kThreads * kEach - 1)),
            std::string::npos)
      << logger_->Messages()[1];
}

}  // namespace
}  // namespace ravelin::auth
