// When the heap is trimmed, and that a trim gives back what a burst left free.

#include "pkg/transport/grpc/heap_trim.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "pkg/testutil/eventually.h"

namespace ravelin::transport::grpc {
namespace {

constexpr size_t kMB = size_t{1} << 20;

TEST(TrimDue, OnlyWhenMuchLiesFreeAndTheHeapHasChanged) {
  const size_t slack = 64 * kMB;
  const struct {
    const char* name;
    HeapFigures now;
    std::optional<HeapFigures> last;
    bool due;
  } cases[] = {
      {"little free", {10 * kMB, 60 * kMB}, std::nullopt, false},
      {"free below what is used", {500 * kMB, 400 * kMB}, std::nullopt, false},
      {"a burst's leftovers", {20 * kMB, 900 * kMB}, std::nullopt, true},
      {"nothing changed since the last trim",
       {20 * kMB, 900 * kMB},
       {{21 * kMB, 899 * kMB}},
       false},
      {"another burst since", {20 * kMB, 1200 * kMB}, {{20 * kMB, 900 * kMB}}, true},
      {"in use moved since", {60 * kMB, 900 * kMB}, {{20 * kMB, 900 * kMB}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimDue(c.now, c.last, slack), c.due) << c.name;
}

long ResidentPages() {
  long size = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> size >> resident;
  return resident;
}

// 64 MB of small blocks freed below a block that stays: malloc cannot give them back by
// shrinking the heap, only a trim returns them.
TEST(HeapTrimmer, GivesBackWhatABurstLeftFree) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks; malloc_trim has no heap to trim";
#endif
  constexpr size_t kBlock = 16 << 10;
  constexpr size_t kBlocks = 4096;
  std::vector<void*> blocks;
  for (size_t i = 0; i < kBlocks; ++i)
    blocks.push_back(std::memset(std::malloc(kBlock), 1, kBlock));
  void* pin = std::malloc(64);
  const long at_peak = ResidentPages();
  for (void* b : blocks) std::free(b);
  const long freed = static_cast<long>(kBlock * kBlocks) / ::sysconf(_SC_PAGESIZE);
  HeapTrimmer trimmer(std::chrono::milliseconds(20), 16 * kMB);
  EXPECT_TRUE(testutil::Eventually([&] { return ResidentPages() < at_peak - freed / 2; }))
      << "resident pages " << ResidentPages() << ", at the peak " << at_peak;
  std::free(pin);
}

}  // namespace
}  // namespace ravelin::transport::grpc
