#include "pkg/contrib/logging/sampler.h"

#include <gtest/gtest.h>

#include "pkg/log/fake_clock.h"

namespace ravelin::logging {
namespace {

using std::chrono::milliseconds;

class SamplerTest : public ::testing::Test {
 protected:
  std::vector<int> Admitted(log::Level level, int from, int to) {
    std::vector<int> out;
    for (int i = from; i <= to; ++i) {
      if (sampler_.Admit(level, "")) out.push_back(i);
    }
    return out;
  }

  std::shared_ptr<log::FakeClock> clock_ =
      std::make_shared<log::FakeClock>(std::chrono::system_clock::time_point());
  Sampler sampler_{SamplingSettings{}, clock_};
};

TEST_F(SamplerTest, FirstHundredThenEveryHundredthPerLevel) {
  std::vector<int> info = Admitted(log::Level::kInfo, 1, 250);
  ASSERT_EQ(info.size(), 101u);
  EXPECT_EQ(info[99], 100);
  EXPECT_EQ(info[100], 200);
  // Another level counts on its own.
  EXPECT_TRUE(sampler_.Admit(log::Level::kWarn, ""));
  // So does another message text of the same level.
  EXPECT_TRUE(sampler_.Admit(log::Level::kInfo, "Keyvalues must appear in pairs: [k]"));
  EXPECT_EQ(Admitted(log::Level::kInfo, 251, 300), std::vector<int>{300});
}

TEST_F(SamplerTest, WindowOpensAtTheFirstEntryAfterTheLastClosed) {
  clock_->Advance(milliseconds(500));
  EXPECT_EQ(Admitted(log::Level::kInfo, 1, 150).size(), 100u);
  // Still the same window 999 ms after it opened, on whatever wall-clock second.
  clock_->Advance(milliseconds(999));
  EXPECT_EQ(Admitted(log::Level::kInfo, 151, 200), std::vector<int>{200});
  // At 1 s it has closed; the next entry opens a new one.
  clock_->Advance(milliseconds(1));
  EXPECT_EQ(Admitted(log::Level::kInfo, 1, 150).size(), 100u);
  // A long pause: the next window opens only with the next entry.
  clock_->Advance(std::chrono::seconds(30));
  EXPECT_EQ(Admitted(log::Level::kInfo, 1, 100).size(), 100u);
  clock_->Advance(milliseconds(999));
  EXPECT_TRUE(Admitted(log::Level::kInfo, 101, 150).empty());
}

}  // namespace
}  // namespace ravelin::logging
