#include "pkg/log/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace ravelin::log {
namespace {

using ::testing::ElementsAre;

struct Entry {
  Level level;
  std::vector<std::string> keyvals;
  unsigned line;
  const Context* ctx;
};

// Records what reaches the bottom of a stack of layers.
class Recorder final : public Logger {
 public:
  void Log(Level level, std::span<const Value> keyvals, const std::source_location& caller,
           const Context* ctx) override {
    Entry e{level, {}, caller.line(), ctx};
    for (const Value& v : keyvals) e.keyvals.push_back(v.ToString());
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(e));
  }
  std::vector<Entry> entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
};

const ContextKey<std::string> kName("name");

// A computed value that names the context it was evaluated with.
Value ContextName() {
  return Computed([](const Context* ctx, const std::source_location&) {
    const std::string* name = ctx == nullptr ? nullptr : ctx->Value(kName);
    return Value(name == nullptr ? "none" : *name);
  });
}
Context Named(std::string name) { return WithValue(Context::Background(), kName, std::move(name)); }

TEST(HelperTest, PlainFormsPutBlanksOnlyBetweenTwoNonTexts) {
  auto rec = std::make_shared<Recorder>();
  Helper h(rec);
  h.Info("a", 1, 2, "b", 3.5, true, Error("boom"), "c");
  h.Warn("only text");
  h.Debug("x=", -7, std::chrono::milliseconds(1500));
  auto got = rec->entries();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_THAT(got[0].keyvals, ElementsAre("msg", "a1 2b3.5 true boomc"));
  EXPECT_EQ(got[0].level, Level::kInfo);
  EXPECT_THAT(got[1].keyvals, ElementsAre("msg", "only text"));
  EXPECT_EQ(got[1].level, Level::kWarn);
  EXPECT_THAT(got[2].keyvals, ElementsAre("msg", "x=-7 1.5s"));
  EXPECT_EQ(got[2].level, Level::kDebug);
}

TEST(HelperTest, FormattedAndPairwiseFormsCarryTheStatementsLine) {
  auto rec = std::make_shared<Recorder>();
  Helper h(rec);
  unsigned line = __LINE__ + 1;
  h.Errorf("Failed to reload ldirectord service, output: {}", "oops\n");
  h.Infow("vip", "10.0.0.1", "port", 80);
  auto got = rec->entries();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].level, Level::kError);
  EXPECT_THAT(got[0].keyvals,
              ElementsAre("msg", "Failed to reload ldirectord service, output: oops\n"));
  EXPECT_EQ(got[0].line, line);
  EXPECT_THAT(got[1].keyvals, ElementsAre("vip", "10.0.0.1", "port", "80"));
  EXPECT_EQ(got[1].line, line + 1);
  EXPECT_EQ(got[1].ctx, nullptr);
}

TEST(HelperTest, FatalWritesItsLineThenEndsWithStatusOne) {
  EXPECT_EXIT(Helper(Global()).Fatalf("cannot go on: {}", 42), ::testing::ExitedWithCode(1),
              "fatal msg=cannot go on: 42");
  EXPECT_EXIT(Helper(Global()).Fatalw("k", "v"), ::testing::ExitedWithCode(1), "fatal k=v");
}

// Adds its entries to a count shared with other loggers.
class Counter final : public Logger {
 public:
  explicit Counter(std::atomic<int>* total) : total_(total) {}
  void Log(Level, std::span<const Value>, const std::source_location&, const Context*) override {
    ++*total_;
  }

 private:
  std::atomic<int>* total_;
};

TEST(GlobalTest, ReplacedWhileAnotherThreadLogsThroughIt) {
  // Start-up installs the process logger, and the application runner installs it again while
  // the configuration watcher's thread may log through the slot. Each replaced logger is freed
  // as soon as no reader holds it.
  const std::shared_ptr<Logger> previous = Global();
  std::atomic<int> total = 0;
  std::atomic<int> written = 0;
  std::atomic<bool> stop = false;
  SetGlobal(std::make_shared<Counter>(&total));
  std::thread reader([&] {
    for (; !stop; ++written) Helper(Global()).Info("line");
  });
  while (written == 0) std::this_thread::yield();
  for (int i = 0; i < 20000; ++i) SetGlobal(std::make_shared<Counter>(&total));
  stop = true;
  reader.join();
  SetGlobal(previous);
  EXPECT_EQ(total, written);
}

// Replaces the slot's logger and logs through it when its thread ends.
struct LogsAtThreadEnd {
  ~LogsAtThreadEnd() {
    SetGlobal(std::make_shared<Counter>(total));
    Helper(Global()).Info("ending");
  }
  std::atomic<int>* total;
};

TEST(GlobalTest, AThreadLogsThroughItWhileItEnds) {
  // Made before the thread's first read of the slot, the object is destroyed after what that
  // read left in the thread, and logs after the slot has moved on.
  const std::shared_ptr<Logger> previous = Global();
  std::atomic<int> total = 0;
  auto first = std::make_shared<Counter>(&total);
  SetGlobal(first);
  std::thread([&total] {
    thread_local LogsAtThreadEnd at_end{&total};
    Helper(Global()).Info("running");
  }).join();
  SetGlobal(previous);
  EXPECT_EQ(total, 2);
  EXPECT_EQ(first.use_count(), 1);  // the thread kept no reference, and dropped none twice
}

TEST(LayersTest, PrefixEvaluatesComputedValuesWithTheBoundContext) {
  auto rec = std::make_shared<Recorder>();
  auto prefixed = With(rec, {"ctx", ContextName(), "svc", "ravelin"});
  Helper(prefixed).Info("plain");
  Helper(prefixed).WithContext(Named("req-1")).Info("bound");
  // Binding again replaces the context.
  Helper(WithContext(WithContext(prefixed, Named("old")), Named("new"))).Info("rebound");
  auto got = rec->entries();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_THAT(got[0].keyvals, ElementsAre("ctx", "none", "svc", "ravelin", "msg", "plain"));
  EXPECT_THAT(got[1].keyvals, ElementsAre("ctx", "req-1", "svc", "ravelin", "msg", "bound"));
  EXPECT_THAT(got[2].keyvals, ElementsAre("ctx", "new", "svc", "ravelin", "msg", "rebound"));
}

TEST(LayersTest, WithAppendsToTheOnePrefixAndKeepsTheBinding) {
  auto rec = std::make_shared<Recorder>();
  auto bound = WithContext(With(rec, {"ctx", ContextName()}), Named("req-2"));
  auto extended = With(bound, {"component", "data"});
  Helper(extended).Info("hi");
  auto got = rec->entries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_THAT(got[0].keyvals, ElementsAre("ctx", "req-2", "component", "data", "msg", "hi"));
}

TEST(LayersTest, FilterDropsBelowItsThresholdAndPassesTheContext) {
  struct Case {
    Level min;
    std::vector<Level> written;
  };
  const Case cases[] = {
      {Level::kDebug, {Level::kDebug, Level::kInfo, Level::kWarn, Level::kError}},
      {Level::kInfo, {Level::kInfo, Level::kWarn, Level::kError}},
      {Level::kError, {Level::kError}},
  };
  for (const Case& c : cases) {
    auto rec = std::make_shared<Recorder>();
    Helper h = Helper(With(NewFilter(rec, c.min), {"ctx", ContextName()})).WithContext(Named("r"));
    h.Debug("d");
    h.Info("i");
    h.Warn("w");
    h.Error("e");
    std::vector<Level> written;
    for (const Entry& e : rec->entries()) {
      written.push_back(e.level);
      EXPECT_EQ(e.keyvals[1], "r");
    }
    EXPECT_EQ(written, c.written) << LevelName(c.min);
  }
}

}  // namespace
}  // namespace ravelin::log
