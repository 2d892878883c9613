#include <gtest/gtest.h>

#include <vector>

#include "pkg/transport/http/server_core.h"

namespace ravelin::transport::http {
namespace {

TEST(PickIoThread, FillsEachThreadBeforeTheNextThenSpreadsEvenly) {
  constexpr int k = kConnsPerIoThread;
  const struct {
    std::vector<int> open;
    size_t want;
  } cases[] = {
      {{0}, 0},
      {{k + 3}, 0},
      {{0, 0, 0}, 0},
      {{k - 1, 0, 0}, 0},
      {{k, 0, 0}, 1},
      {{k, k - 1, 0}, 1},
      // One below the mark after full ones: it is filled before an empty one is woken.
      {{k, k, 1, 0}, 2},
      // A connection closed on an earlier thread leaves room there first.
      {{k - 1, k, 0}, 0},
      {{k, k, k}, 0},
      {{k + 1, k, k + 1}, 1},
      {{k + 2, k + 1, k + 1}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PickIoThread(c.open), c.want) << ::testing::PrintToString(c.open);
  }
}

}  // namespace
}  // namespace ravelin::transport::http
