#include "pkg/context/context.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <latch>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "pkg/testutil/eventually.h"

namespace ravelin {
namespace {

using namespace std::chrono_literals;

const ContextKey<std::string> kName("name");
const ContextKey<int> kNumber("number");

TEST(Context, BackgroundNeverEnds) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Err().has_value());
  EXPECT_FALSE(bg.Deadline().has_value());
  EXPECT_FALSE(bg.WaitUntil(Clock::now() + 1ms));
}

TEST(Context, CancelPropagatesToChildrenNotParents) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto [grandchild, cancel_grandchild] = WithCancel(WithValue(child, kNumber, 7));

  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_FALSE(parent.Done());
  EXPECT_EQ(grandchild.Err()->Text(), "context canceled");
  EXPECT_TRUE(grandchild.Err()->Is(ErrCanceled()));
  cancel_parent();
  cancel_grandchild();
}

TEST(Context, DeadlineEndsWithDeadlineExceededAndFiresCallbacks) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 30ms);
  std::atomic<bool> called{false};
  DoneCallback cb = ctx.OnDone([&] { called = true; });
  EXPECT_FALSE(ctx.Done());
  EXPECT_TRUE(ctx.WaitUntil(Clock::now() + 5s));
  EXPECT_TRUE(ctx.Err()->Is(ErrDeadlineExceeded()));
  EXPECT_EQ(ctx.Err()->Text(), "context deadline exceeded");
  // The timer thread calls back without anyone polling the context.
  EXPECT_TRUE(testutil::Eventually([&] { return called.load(); }));
  cancel();
  EXPECT_TRUE(ctx.Err()->Is(ErrDeadlineExceeded()));  // the first reason stays
}

TEST(Context, DeadlinesEndedEarlyLeaveTheTimerNothingToReadAfterFree) {
  // Each deadline is the earliest when armed, so the timer thread wakes for it and waits on
  // it; ending the context removes its entry while the thread waits. Under AddressSanitizer
  // a wait that kept a reference into the removed entry reads freed memory.
  for (int i = 0; i < 20000; ++i) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 10s - i * 100us);
    DoneCallback cb = ctx.OnDone([] {});  // a callback puts the deadline on the timer
    cancel();
    EXPECT_TRUE(ctx.Err()->Is(ErrCanceled()));
  }
  auto [last, cancel_last] = WithTimeout(Context::Background(), 1ms);
  DoneCallback last_cb = last.OnDone([] {});
  EXPECT_TRUE(last.WaitUntil(Clock::now() + 5s));
  EXPECT_TRUE(last.Err()->Is(ErrDeadlineExceeded()));
  cancel_last();
}

TEST(Context, ChildDeadlineNeverLaterThanParent) {
  auto [parent, c1] = WithTimeout(Context::Background(), 1h);
  auto [child, c2] = WithTimeout(parent, 2h);
  EXPECT_EQ(child.Deadline(), parent.Deadline());
  auto [sooner, c3] = WithTimeout(parent, 1s);
  EXPECT_LT(*sooner.Deadline(), *parent.Deadline());
  c1();
  EXPECT_TRUE(sooner.Err()->Is(ErrCanceled()));
  c2();
  c3();
}

TEST(Context, AParentsDeadlineFiresTheCallbacksOfItsChildren) {
  // Neither the parent nor the child has a callback of its own when the child is made: the
  // child's link to the parent is what puts the parent's deadline on the timer.
  auto [parent, cancel_parent] = WithTimeout(Context::Background(), 20ms);
  Context valued = WithValue(parent, kName, std::string("v"));
  auto [child, cancel_child] = WithCancel(valued);
  auto [joined, cancel_joined] = Join(Context::Background(), child);
  std::atomic<int> called{0};
  DoneCallback on_child = child.OnDone([&] { ++called; });
  DoneCallback on_joined = joined.OnDone([&] { ++called; });
  EXPECT_TRUE(testutil::Eventually([&] { return called.load() == 2; }));
  EXPECT_TRUE(child.Err()->Is(ErrDeadlineExceeded()));
  EXPECT_TRUE(joined.Err()->Is(ErrDeadlineExceeded()));
  cancel_joined();
  cancel_child();
  cancel_parent();
}

TEST(Context, OnDoneAfterEndRunsAtOnceAndReleasedCallbackNeverRuns) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  int calls = 0;
  {
    DoneCallback released = ctx.OnDone([&] { ++calls; });
  }
  cancel();
  EXPECT_EQ(calls, 0);
  DoneCallback late = ctx.OnDone([&] { ++calls; });
  EXPECT_EQ(calls, 1);
}

TEST(Context, ValuesShadowAndSurviveCancellation) {
  Context a = WithValue(Context::Background(), kName, std::string("outer"));
  Context b = WithValue(a, kName, std::string("inner"));
  auto [c, cancel] = WithCancel(b);
  ASSERT_NE(c.Value(kName), nullptr);
  EXPECT_EQ(*c.Value(kName), "inner");
  EXPECT_EQ(c.Value(kNumber), nullptr);
  cancel();
  EXPECT_EQ(*c.Value(kName), "inner");
}

// Both an ended parent and one that ends later: the detached context reads neither its end
// nor its deadline, and keeps its values; a timeout below it is its own.
TEST(Context, WithoutCancelKeepsValuesButNotTheEnd) {
  for (bool ended_first : {true, false}) {
    SCOPED_TRACE(ended_first ? "parent ended first" : "parent ends later");
    auto [parent, cancel] =
        WithTimeout(WithValue(Context::Background(), kName, std::string("request")), 20ms);
    if (ended_first) cancel();
    Context detached = WithoutCancel(parent);
    auto [bounded, cancel_bounded] = WithTimeout(detached, 10s);
    std::atomic<bool> called{false};
    DoneCallback cb = bounded.OnDone([&] { called = true; });
    if (!ended_first) cancel();
    EXPECT_TRUE(parent.Done());
    for (const Context& c : {detached, bounded}) {
      EXPECT_FALSE(c.Done());
      EXPECT_FALSE(c.Err().has_value());
      ASSERT_NE(c.Value(kName), nullptr);
      EXPECT_EQ(*c.Value(kName), "request");
    }
    EXPECT_FALSE(detached.Deadline().has_value());
    ASSERT_TRUE(bounded.Deadline().has_value());
    EXPECT_GT(*bounded.Deadline(), *parent.Deadline() + 5s);
    EXPECT_FALSE(bounded.WaitUntil(Clock::now() + 50ms));  // past the parent's deadline
    EXPECT_FALSE(called.load());
    cancel_bounded();
    EXPECT_TRUE(bounded.Err()->Is(ErrCanceled()));
    EXPECT_TRUE(called.load());
  }
}

TEST(Context, JoinEndsWhenEitherEnds) {
  auto [call, cancel_call] =
      WithCancel(WithValue(Context::Background(), kName, std::string("call")));
  auto [run, cancel_run] = WithTimeout(WithValue(Context::Background(), kNumber, 3), 1h);
  auto [joined, cancel_joined] = Join(call, run);
  EXPECT_EQ(joined.Deadline(), run.Deadline());
  EXPECT_EQ(*joined.Value(kName), "call");
  EXPECT_EQ(*joined.Value(kNumber), 3);
  EXPECT_FALSE(joined.Done());
  cancel_run();
  EXPECT_TRUE(joined.Done());
  EXPECT_FALSE(call.Done());
  cancel_call();
  cancel_joined();
}

TEST(Context, JoinLooksThroughTheWholeFirstParentBeforeTheSecond) {
  // The value sits deep behind the first parent and close behind the second.
  Context deep = WithValue(Context::Background(), kName, std::string("first"));
  auto [a, cancel_a] = WithCancel(WithValue(deep, kNumber, 1));
  Context b = WithValue(Context::Background(), kName, std::string("second"));
  auto [joined, cancel_joined] = Join(a, b);
  EXPECT_EQ(*joined.Value(kName), "first");
  EXPECT_EQ(*joined.Value(kNumber), 1);
  auto [rejoined, cancel_rejoined] = Join(Context::Background(), b);
  EXPECT_EQ(*rejoined.Value(kName), "second");
  cancel_a();
  cancel_joined();
  cancel_rejoined();
}

TEST(Context, JoinsOfTheSameParentsEndedFromTwoThreadsDoNotWaitForEachOther) {
  // Each join is ended by whichever parent goes first; each then unlinks from the other
  // parent, which may be running its own callbacks on the other thread at that moment.
  for (int round = 0; round < 2000; ++round) {
    auto [a, cancel_a] = WithCancel(Context::Background());
    auto [b, cancel_b] = WithCancel(Context::Background());
    std::vector<std::pair<Context, CancelFunc>> joins;
    std::vector<DoneCallback> waiting;  // a join is linked to its parents once waited for
    for (int i = 0; i < 8; ++i) {
      joins.push_back(Join(i % 2 ? a : b, i % 2 ? b : a));
      waiting.push_back(joins.back().first.OnDone([] {}));
    }
    std::thread ta(cancel_a);
    std::thread tb(cancel_b);
    ta.join();
    tb.join();
    for (auto& [ctx, cancel] : joins) {
      EXPECT_TRUE(ctx.Done());
      cancel();
    }
  }
}

TEST(Context, WaitUntilWakesOnCancelFromAnotherThread) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  // Nothing else ends this wait within the test's time limit.
  EXPECT_TRUE(ctx.WaitUntil(Clock::now() + 24h));
  t.join();
}

// A context that nothing waits for reads its parents' ends rather than being told of them;
// it must report what a context told at once would: the parent's reason, which then stays.
TEST(Context, AChildEndsWithItsParentWithTheReasonItHadThen) {
  {
    auto [parent, cancel_parent] = WithCancel(Context::Background());
    auto [child, cancel_child] = WithTimeout(WithValue(parent, kNumber, 1), 30ms);
    auto [grandchild, cancel_grandchild] = WithCancel(child);
    cancel_parent();
    EXPECT_TRUE(grandchild.Done());
    ASSERT_TRUE(child.Err().has_value());
    EXPECT_TRUE(child.Err()->Is(ErrCanceled()));
    std::this_thread::sleep_until(*child.Deadline() + 5ms);
    // Its own deadline has passed since; the parent's reason stays, for all of them.
    EXPECT_TRUE(child.Err()->Is(ErrCanceled()));
    cancel_grandchild();
    EXPECT_TRUE(grandchild.Err()->Is(ErrCanceled()));
    int calls = 0;
    DoneCallback late = child.OnDone([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    cancel_child();
  }
  {
    // The deadline passed first, unobserved: that stays the reason when the parent ends.
    auto [parent, cancel_parent] = WithCancel(Context::Background());
    auto [child, cancel_child] = WithTimeout(parent, 5ms);
    std::this_thread::sleep_until(*child.Deadline() + 5ms);
    cancel_parent();
    EXPECT_TRUE(child.Err()->Is(ErrDeadlineExceeded()));
    cancel_child();
    EXPECT_TRUE(child.Err()->Is(ErrDeadlineExceeded()));
  }
}

TEST(Context, WaitsAndCallbacksOnAChildEndWhenItsParentIsCancelled) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(WithValue(parent, kName, std::string("v")));
  auto [grandchild, cancel_grandchild] = WithCancel(child);
  std::atomic<int> called{0};
  DoneCallback on_grandchild = grandchild.OnDone([&] { ++called; });
  std::thread t([cancel = cancel_parent] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  EXPECT_TRUE(child.WaitUntil(Clock::now() + 24h));
  t.join();
  EXPECT_EQ(called.load(), 1);
  EXPECT_TRUE(grandchild.Err()->Is(ErrCanceled()));
  cancel_grandchild();
  cancel_child();
}

// Children of one parent made, asked, waited for and ended on several threads while the
// parent ends: an end once reported stays, and every callback runs once.
TEST(Context, ChildrenOfAParentThatEndsWhileTheyAreUsed) {
  for (int round = 0; round < 20; ++round) {
    auto [parent, cancel_parent] = WithCancel(Context::Background());
    std::atomic<int> made{0};
    std::atomic<int> registered{0};
    std::atomic<int> called{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          auto [child, cancel_child] = WithCancel(WithValue(parent, kNumber, i));
          ++made;
          DoneCallback cb;
          if ((i + t) % 2 == 0) {
            ++registered;
            cb = child.OnDone([&] { ++called; });
          }
          const bool ended = child.Done();
          const std::optional<Error> err = child.Err();
          if (ended) {
            EXPECT_TRUE(err.has_value());
          }
          cancel_child();
          ASSERT_TRUE(child.Err().has_value());
          if (err) {
            EXPECT_EQ(child.Err()->Text(), err->Text());
          }
        }
      });
    }
    while (made.load() < 400) std::this_thread::yield();
    cancel_parent();
    for (auto& th : threads) th.join();
    EXPECT_EQ(called.load(), registered.load());
  }
}

// Keeps the timer thread busy in a callback of its own until released, so that deadlines
// passing meanwhile are not fired.
class TimerHold {
 public:
  // A machine slow enough to pass the blocker's deadline before the callback is registered
  // runs the callback here at once: it returns, and another blocker is tried.
  TimerHold() {
    const std::thread::id here = std::this_thread::get_id();
    for (;;) {
      callback_ = blocker_.first.OnDone([this, here] {
        if (std::this_thread::get_id() == here) {
          ran_here_ = true;
          return;
        }
        holding_ = true;
        released_.wait();
      });
      if (!ran_here_) break;
      ran_here_ = false;
      blocker_ = WithTimeout(Context::Background(), 1ms);
    }
  }
  ~TimerHold() { Release(); }

  bool Holding() const {
    return testutil::Eventually([this] { return holding_.load(); });
  }
  void Release() {
    if (!std::exchange(released_flag_, true)) released_.count_down();
  }

 private:
  std::latch released_{1};
  bool released_flag_ = false;
  std::atomic<bool> holding_{false};
  std::atomic<bool> ran_here_{false};
  std::pair<Context, CancelFunc> blocker_ = WithTimeout(Context::Background(), 1ms);
  DoneCallback callback_;
};

TEST(Context, DoneAndErrReportAPassedDeadlineAndLeaveItsCallbacksToTheTimer) {
  // A transport may ask about a request while it holds a lock of its own; a callback that needs
  // that lock must never run on the thread that asks.
  TimerHold hold;
  ASSERT_TRUE(hold.Holding());
  auto [ctx, cancel] = WithTimeout(Context::Background(), 1ms);
  std::mutex ran_mu;
  std::optional<std::thread::id> ran_on;
  DoneCallback cb = ctx.OnDone([&] {
    std::lock_guard lock(ran_mu);
    ran_on = std::this_thread::get_id();
  });
  auto [late, cancel_late] = WithTimeout(Context::Background(), 1ms);
  std::this_thread::sleep_until(std::max(*ctx.Deadline(), *late.Deadline()));

  EXPECT_TRUE(ctx.Done());
  ASSERT_TRUE(ctx.Err().has_value());
  EXPECT_EQ(ctx.Err()->Text(), "context deadline exceeded");
  EXPECT_TRUE(ctx.WaitUntil(Clock::now() + 24h));
  {
    std::lock_guard lock(ran_mu);
    EXPECT_FALSE(ran_on.has_value()) << "a callback ran on the thread that asked";
  }
  // Cancelled after its deadline passed and before the timer fired it: the reason Err gave
  // stays.
  ASSERT_TRUE(late.Err().has_value());
  EXPECT_EQ(late.Err()->Text(), "context deadline exceeded");
  cancel_late();
  EXPECT_EQ(late.Err()->Text(), "context deadline exceeded");

  hold.Release();
  EXPECT_TRUE(testutil::Eventually([&] {
    std::lock_guard lock(ran_mu);
    return ran_on.has_value();
  }));
  std::lock_guard lock(ran_mu);
  EXPECT_NE(ran_on, std::this_thread::get_id());
  cancel();
}

// Sanitizers reserve more address space than any limit this test could set.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Arms the first deadline of a process that cannot start another thread; exits 0 when the
// deadline is still reported once it has passed.
void DeadlineWithoutRoomForTheTimerThread() {
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  // Room for small allocations, none for another thread's stack.
  const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (1 << 20);
  const rlimit as{limit, limit};
  if (setrlimit(RLIMIT_AS, &as) != 0) std::_Exit(3);
  auto [ctx, cancel] = WithTimeout(Context::Background(), 5ms);
  DoneCallback cb = ctx.OnDone([] {});  // puts the deadline on the timer, whose thread fails
  std::this_thread::sleep_for(20ms);
  auto err = ctx.Err();
  std::_Exit(err && err->Text() == "context deadline exceeded" ? 0 : 1);
}

TEST(ContextDeathTest, ADeadlineArmedWithNoThreadToSpareIsStillReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(DeadlineWithoutRoomForTheTimerThread(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace ravelin
