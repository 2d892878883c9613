/*
 * Checks Cut at and below its limit, above it, and with multi-byte text.
 */
#include "pkg/text/cut.h"

#include <gtest/gtest.h>

#include <string>

#include "pkg/text/quote.h"

namespace ravelin::text {
namespace {

TEST(Cut, ShortValuesAreKeptAsTheyAre) {
  EXPECT_EQ(Cut("192.0.2.10"), "192.0.2.10");
  const std::string at_limit(kLoggedValueLimit, 'x');
  EXPECT_EQ(Cut(at_limit), at_limit);
  EXPECT_EQ(Cut(""), "");
}

TEST(Cut, LongValuesKeepTheirStartAndEnd) {
  const std::string value = std::string(600, 'a') + std::string(500, 'b') + "END";
  // The value has 1103 bytes: the head ends at 75, the tail starts at 1103 - 25 = 1078, and 1003
  // are cut between.
  EXPECT_EQ(Cut(value, 100),
            std::string(75, 'a') + "...(1003 bytes cut)..." + std::string(22, 'b') + "END");
  // 500 MB become about a kilobyte.
  const std::string huge(500'000'000, '1');
  EXPECT_LT(Cut(huge).size(), kLoggedValueLimit + 40);
}

TEST(Cut, NeverSplitsACharacter) {
  std::string chinese;
  for (int i = 0; i < 100; ++i) chinese += "服务";  // 3 bytes each
  // Limit 12 puts the bounds at 9 and 597, both between characters; limit 10 gives 7 and 598,
  // which move to 6 and 600, leaving no tail.
  for (size_t limit : {10, 11, 12, 13, 100, 101}) {
    const std::string cut = Cut(chinese, limit);
    EXPECT_TRUE(ValidUtf8(cut)) << limit << ": " << Quote(cut);
    EXPECT_LT(cut.size(), chinese.size()) << limit;
  }
}

}  // namespace
}  // namespace ravelin::text
