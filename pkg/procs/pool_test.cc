#include "pkg/procs/pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "pkg/testutil/eventually.h"

namespace ravelin::procs {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, WaitingTasksNeverHoldTheServingThread) {
  WorkerPool pool(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> waiting{0};
  for (int i = 0; i < 8; ++i) {
    pool.Submit(WorkerPool::Lane::kWait, [&, released] {
      ++waiting;
      released.wait();
    });
  }
  // All eight wait at once: each got a thread of its own.
  for (int i = 0; i < 5000 && waiting < 8; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(waiting, 8);
  std::promise<std::thread::id> served;
  pool.Submit(WorkerPool::Lane::kServe, [&] { served.set_value(std::this_thread::get_id()); });
  auto f = served.get_future();
  EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());
  release.set_value();
}

// Resident pages of this process.
long ResidentPages() {
  long size = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> size >> resident;
  return resident;
}

// A waiting task frees 64 MB of small blocks below a block it keeps, so malloc cannot give
// them back by shrinking the heap: only the lane's trim, once it is idle, returns them.
TEST(WorkerPool, MemoryFreedByWaitingTasksGoesBackOnceTheLaneIsIdle) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks; malloc_trim has no heap to trim";
#endif
  WorkerPool pool(1, 4, 30s, 20ms);
  constexpr size_t kBlock = 16 << 10;
  constexpr size_t kBlocks = 4096;
  const long page = ::sysconf(_SC_PAGESIZE);
  void* pin = nullptr;
  std::promise<long> peak;
  pool.Submit(WorkerPool::Lane::kWait, [&] {
    std::vector<void*> blocks;
    for (size_t i = 0; i < kBlocks; ++i)
      blocks.push_back(std::memset(std::malloc(kBlock), 1, kBlock));
    pin = std::malloc(64);
    const long resident = ResidentPages();
    for (void* b : blocks) std::free(b);
    peak.set_value(resident);
  });
  const long at_peak = peak.get_future().get();
  const long freed = static_cast<long>(kBlock * kBlocks) / page;
  EXPECT_TRUE(testutil::Eventually([&] { return ResidentPages() < at_peak - freed / 2; }))
      << "resident pages " << ResidentPages() << ", at the peak " << at_peak;
  std::free(pin);
}

TEST(WorkerPool, WaitLaneKeepsToItsBoundAndQueuesTheRest) {
  WorkerPool pool(1, /*max_waiting=*/2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 6; ++i) {
    pool.Submit(WorkerPool::Lane::kWait, [&, released] {
      int now = ++running;
      int p = peak;
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      released.wait();
      --running;
      ++done;
    });
  }
  for (int i = 0; i < 5000 && running < 2; ++i) std::this_thread::sleep_for(1ms);
  release.set_value();
  for (int i = 0; i < 5000 && done < 6; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(done, 6);
  EXPECT_EQ(peak, 2);
}

TEST(WorkerPool, DestructionRunsQueuedTasksAndIdleWaitThreadsEnd) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool(2, 4, /*idle=*/1ms);
    for (int i = 0; i < 100; ++i) {
      pool.Submit(i % 2 ? WorkerPool::Lane::kServe : WorkerPool::Lane::kWait, [&] { ++ran; });
    }
    std::this_thread::sleep_for(20ms);  // wait threads go idle and end; new ones come on demand
    pool.Submit(WorkerPool::Lane::kWait, [&] { ++ran; });
  }
  EXPECT_EQ(ran, 101);
}

// Sanitizers reserve more address space than any limit this test could set.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Runs kWait tasks in a process that cannot start another thread; exits 0 when all ran.
void RunWithoutRoomForThreads() {
  WorkerPool pool(1, /*max_waiting=*/8);
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  // Room for small allocations, none for another thread's stack.
  const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (1 << 20);
  const rlimit as{limit, limit};
  if (setrlimit(RLIMIT_AS, &as) != 0) std::_Exit(3);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> done{0};
  for (int i = 0; i < 6; ++i) {
    pool.Submit(WorkerPool::Lane::kWait, [&, released] {
      released.wait();
      ++done;
    });
  }
  release.set_value();
  for (int i = 0; i < 5000 && done < 6; ++i) std::this_thread::sleep_for(1ms);
  std::_Exit(done == 6 ? 0 : 1);
}

TEST(WorkerPoolDeathTest, NoThreadToStartLeavesTasksQueuedForTheThreadsThatRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunWithoutRoomForThreads(), ::testing::ExitedWithCode(0), "cannot start a thread");
}
#endif

}  // namespace
}  // namespace ravelin::procs
