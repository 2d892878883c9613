#include "pkg/procs/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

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

}  // namespace
}  // namespace ravelin::procs
