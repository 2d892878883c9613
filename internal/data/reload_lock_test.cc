/*
 * Drives ReloadLock from one or several threads and checks who gets it, in what order and with
 * which error. Where a test must release the lock at a chosen moment, it keeps the result of
 * Acquire in an optional, since resetting that destroys the Held inside. Threads are lined up by
 * polling Waiting before the next step, so the outcome does not hang on scheduling.
 */
#include "internal/data/reload_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "pkg/testutil/eventually.h"

namespace ravelin::data {
namespace {

using namespace std::chrono_literals;

TEST(ReloadLock, FreeLockIsTakenAndReleasedWithTheHolder) {
  ReloadLock lock;
  {
    Result<ReloadLock::Held> held = lock.Acquire(Context::Background());
    ASSERT_TRUE(held.has_value());
  }
  // A context that has ended still takes a free lock: nothing is waited for.
  auto [ended, cancel] = WithCancel(Context::Background());
  cancel();
  // Succeeds only if leaving the block above released the lock, since an ended context gets an
  // error from a held one. The Held here is a temporary, gone at the end of this statement.
  EXPECT_TRUE(lock.Acquire(ended).has_value());
  EXPECT_EQ(lock.Waiting(), 0u);
}

TEST(ReloadLock, WaitersTakeTheLockInArrivalOrder) {
  ReloadLock lock;
  std::optional<Result<ReloadLock::Held>> first(lock.Acquire(Context::Background()));
  ASSERT_TRUE(first->has_value());

  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 1; i <= 3; ++i) {
    waiters.emplace_back([&, i] {
      Result<ReloadLock::Held> held = lock.Acquire(Context::Background());
      // Declared after `held`, so destroyed before it: the number is recorded while the lock is
      // still owned.
      std::lock_guard guard(mu);
      order.push_back(held.has_value() ? i : -i);
    });
    // The next one starts only when this one is queued, so arrival order is known.
    ASSERT_TRUE(testutil::Eventually([&] { return lock.Waiting() == static_cast<size_t>(i); }));
  }
  first.reset();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ReloadLock, WaiterGivesUpWhenItsContextEnds) {
  ReloadLock lock;
  std::optional<Result<ReloadLock::Held>> holder(lock.Acquire(Context::Background()));

  auto [short_ctx, cancel_short] = WithTimeout(Context::Background(), 50ms);
  Result<ReloadLock::Held> timed_out = lock.Acquire(short_ctx);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().Text(), "context deadline exceeded");
  cancel_short();

  auto [ended, cancel_ended] = WithCancel(Context::Background());
  cancel_ended();
  Result<ReloadLock::Held> cancelled = lock.Acquire(ended);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().Text(), "context canceled");

  // Both abandoned tickets must have left the queue. One still at the front would keep the last
  // Acquire below waiting for good, as its context does not end.
  EXPECT_EQ(lock.Waiting(), 0u);
  holder.reset();
  EXPECT_TRUE(lock.Acquire(Context::Background()).has_value());
}

TEST(ReloadLock, GivingUpInLineLetsTheNextWaiterThrough) {
  ReloadLock lock;
  std::optional<Result<ReloadLock::Held>> holder(lock.Acquire(Context::Background()));

  auto [ctx, cancel] = WithCancel(Context::Background());
  std::optional<Error> quitter_error;
  std::thread quitter([&, ctx = ctx] {
    Result<ReloadLock::Held> held = lock.Acquire(ctx);
    if (!held) quitter_error = held.error();
  });
  ASSERT_TRUE(testutil::Eventually([&] { return lock.Waiting() == 1; }));
  bool second_got_it = false;
  std::thread second([&] { second_got_it = lock.Acquire(Context::Background()).has_value(); });
  ASSERT_TRUE(testutil::Eventually([&] { return lock.Waiting() == 2; }));

  // The quitter is first in line and leaves while the lock is held, so the second waiter moves up
  // but still waits for the reset.
  cancel();
  quitter.join();
  ASSERT_TRUE(quitter_error.has_value());
  EXPECT_EQ(quitter_error->Text(), "context canceled");
  holder.reset();
  second.join();
  EXPECT_TRUE(second_got_it);
}

}  // namespace
}  // namespace ravelin::data
