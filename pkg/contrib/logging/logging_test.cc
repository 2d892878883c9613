// The whole process logger over the base logger, checked byte for byte against the lines in
// testdata/. Set UPDATE_GOLDEN=1 to rewrite those files from the current output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "pkg/contrib/logging/default_logger.h"
#include "pkg/contrib/logging/sink.h"
#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/log/fake_clock.h"
#include "pkg/log/process_logger.h"
#include "pkg/trace/span.h"

namespace ravelin::logging {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Collects what is written and notices writes that overlap. data_ and writes_ are unguarded and
// rely on the lock in BaseLogger, so read them only when no thread is logging.
class BufferSink final : public Sink {
 public:
  Result<void> Write(std::string_view bytes) override {
    // exchange returns the old value: true means another Write has not yet reached the reset
    // below. overlapped_ is never cleared, so one collision is enough.
    if (in_write_.exchange(true)) overlapped_ = true;
    data_.append(bytes);
    ++writes_;
    in_write_ = false;
    return {};
  }
  const std::string& data() const { return data_; }
  int writes() const { return writes_; }
  bool overlapped() const { return overlapped_; }

 private:
  std::atomic<bool> in_write_{false};
  std::atomic<bool> overlapped_{false};
  std::string data_;
  int writes_ = 0;
};

class FailingSink final : public Sink {
 public:
  Result<void> Write(std::string_view) override { return Fail("write /dev/stderr: broken pipe"); }
};

// The path is relative, so the test has to run in the directory that holds testdata. Any value of
// UPDATE_GOLDEN triggers the rewrite, even an empty one.
void ExpectGolden(const std::string& name, const std::string& got) {
  std::string path = "testdata/" + name;
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before it is read back.
  if (std::getenv("UPDATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << got;
  EXPECT_EQ(got, fsys::testing::ReadFile(path)) << path;
}

std::string FakeStack(const std::source_location&) {
  return "ravelin::data::ipvsRepo::ListIpvsClusters(ravelin::Context const&)\n"
         "\t/src/ravelin/internal/data/ipvs.cc:41\n"
         "main\n"
         "\t/src/ravelin/cmd/ravelin/main.cc:12";
}

// Logging statements that stand where the golden lines say they do; defined at the end of
// this file, under their own #line.
void LogReference(const log::Helper& h);
void LogLevels(const log::Helper& h);
void LogValues(const log::Helper& h);
void LogOddPairs(const log::Helper& h);

struct FormCase {
  const char* app_env;  // nullptr: unset
  const char* suffix;
};

// Runs each test once per FormCase. Cases with the same suffix share their golden files, so unset,
// empty and "dev" have to give identical bytes.
class LoggingTest : public ::testing::TestWithParam<FormCase> {
 protected:
  void SetUp() override {
    // POSIX counts the offset westwards, so CST-8 is eight hours ahead of UTC, the +08:00 in the
    // expected times.
    setenv("TZ", "CST-8", 1);
    tzset();
    if (GetParam().app_env == nullptr) {
      unsetenv("APP_ENV");
    } else {
      setenv("APP_ENV", GetParam().app_env, 1);
    }
  }
  void TearDown() override { unsetenv("APP_ENV"); }

  // Builds the whole chain on the fixture's sinks and clock. APP_ENV is read during this call,
  // after SetUp has set it; `more` runs last and can override the settings made here.
  log::Helper Logger(
      bool debug = false, const Adjustment& more = [](Settings&) {}) {
    auto base = NewDefaultLogger({[this](Settings& s) {
                                    s.output = sink_;
                                    s.error_output = errors_;
                                    s.clock = clock_;
                                    s.stack_trace = FakeStack;
                                  },
                                  more});
    return log::Helper(log::NewProcessLogger(base, debug, identity_, clock_));
  }
  std::string Golden(const std::string& name) const { return name + "." + GetParam().suffix; }

  // 2025-08-04 11:07:25 at +08:00.
  std::shared_ptr<log::FakeClock> clock_ = std::make_shared<log::FakeClock>(
      std::chrono::system_clock::time_point(std::chrono::seconds(1754276845)));
  std::shared_ptr<BufferSink> sink_ = std::make_shared<BufferSink>();
  std::shared_ptr<BufferSink> errors_ = std::make_shared<BufferSink>();
  log::Identity identity_{"lb-node-1", "ravelin", "1a2b3c4d"};
};

TEST_P(LoggingTest, ReferenceLine) {
  log::Helper h = Logger();
  LogReference(h.WithContext(Context::Background()));
  ExpectGolden(Golden("reference"), sink_->data());
  EXPECT_EQ(sink_->writes(), 1);
}

TEST_P(LoggingTest, LevelsStackTracesAndSpans) {
  trace::SpanContext span;
  span.trace_id = {0x4b, 0xf9, 0x2f, 0x35, 0x77, 0xb3, 0x4d, 0xa6,
                   0xa3, 0xce, 0x92, 0x9d, 0x0e, 0x0e, 0x47, 0x36};
  span.span_id = {0x00, 0xf0, 0x67, 0xaa, 0x0b, 0xa9, 0x02, 0xb7};
  log::Helper h = Logger().WithContext(trace::ContextWithSpan(Context::Background(), span));
  LogLevels(h);
  ExpectGolden(Golden("levels"), sink_->data());
  // Debug is below the threshold, which leaves info, warn and error. This counts entries, not
  // lines: a stack trace goes out in the same write as its entry, from warn in the console form
  // and from error in JSON.
  EXPECT_EQ(sink_->writes(), 3);
}

TEST_P(LoggingTest, EscapingAndValues) {
  log::Helper h = Logger();
  LogValues(h);
  ExpectGolden(Golden("values"), sink_->data());
}

// Three items stay an odd count whatever whole pairs are put in front. The info entry becomes a
// warning, so the console form adds a stack trace and JSON does not.
TEST_P(LoggingTest, OddPairsGiveOneWarnEntryWithoutFields) {
  log::Helper h = Logger();
  LogOddPairs(h);
  ExpectGolden(Golden("odd_pairs"), sink_->data());
}

TEST_P(LoggingTest, DebugThreshold) {
  Logger(false).Debug("health check");
  EXPECT_EQ(sink_->data(), "");
  Logger(true).Debug("health check");
  EXPECT_THAT(sink_->data(), HasSubstr("health check"));
  // The adapter passes an empty message and the text travels as a field: hence two tabs in a row,
  // or an empty msg near the start.
  EXPECT_THAT(sink_->data(), StartsWith(std::string(GetParam().suffix) == "console"
                                            ? "DEBUG\t\t{"
                                            : "{\"level\":\"debug\",\"msg\":\"\","));
}

TEST_P(LoggingTest, WriteErrorsGoToTheErrorOutput) {
  auto base = NewDefaultLogger({[this](Settings& s) {
    s.output = std::make_shared<FailingSink>();
    s.error_output = errors_;
    s.clock = clock_;
  }});
  log::Helper(log::NewProcessLogger(base, false, identity_, clock_)).Info("lost");
  EXPECT_EQ(errors_->data(),
            "2025-08-04T11:07:25+08:00 write error: write /dev/stderr: broken pipe\n");
}

TEST_P(LoggingTest, LinesOfManyThreadsAreWrittenWholeAndApart) {
  // With production sampling and a clock that stands still, entries 1 to 100 and 200 would pass:
  // 101 lines instead of 200.
  log::Helper h = Logger(false, [](Settings& s) { s.sampling.reset(); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&h, t] {
      for (int i = 0; i < 50; ++i) h.Infof("thread {} line {}", t, i);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(sink_->overlapped());
  EXPECT_EQ(sink_->writes(), 200);
  std::istringstream in(sink_->data());
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    EXPECT_THAT(line, HasSubstr("thread "));
  }
  EXPECT_EQ(lines, 200);
}

// Of 250 info entries in one window, 1 to 100 and 200 pass; the next would be 300. The warning at
// 150 is the first of its own level, and the advanced clock starts a new count: 101 + 1 + 1 = 103.
TEST(ProductionTest, SamplingCountsEachLevelApart) {
  setenv("APP_ENV", "production", 1);
  auto clock = std::make_shared<log::FakeClock>(std::chrono::system_clock::time_point());
  auto sink = std::make_shared<BufferSink>();
  auto base = NewDefaultLogger({[&](Settings& s) {
    s.output = sink;
    s.clock = clock;
  }});
  unsetenv("APP_ENV");
  // An entry the sampler drops computes none of its pairs.
  int evaluated = 0;
  log::Helper h(
      log::With(log::NewProcessLogger(base, false, {"h", "ravelin", "v"}, clock),
                {"evaluated", log::Computed([&](const Context*, const std::source_location&) {
                   return log::Value(++evaluated);
                 })}));
  for (int i = 1; i <= 250; ++i) {
    h.Infof("entry {}", i);
    if (i == 150) h.Warn("warn in the same window");
  }
  clock->Advance(std::chrono::seconds(1));
  h.Info("next window");

  std::vector<std::string> written;
  std::istringstream in(sink->data());
  for (std::string line; std::getline(in, line);) {
    // The base logger puts its own empty msg near the start of the line, where a plain search for
    // the key would stop; rfind reaches the message field at the end.
    size_t at = line.find(R"("msg":"entry )");
    written.push_back(at == std::string::npos ? line.substr(line.rfind(R"("msg":)"))
                                              : line.substr(at));
  }
  ASSERT_EQ(written.size(), 103u);
  EXPECT_EQ(evaluated, 103);
  EXPECT_EQ(written[0], R"("msg":"entry 1"})");
  EXPECT_EQ(written[99], R"("msg":"entry 100"})");
  EXPECT_EQ(written[100], R"("msg":"warn in the same window"})");
  EXPECT_EQ(written[101], R"("msg":"entry 200"})");
  EXPECT_EQ(written[102], R"("msg":"next window"})");
}

TEST(SinkAdapterTest, PairsWithoutAPrefix) {
  Settings settings = DevelopmentSettings();
  settings.stack_trace = nullptr;  // where a trace goes, the golden lines show
  auto sink = std::make_shared<BufferSink>();
  settings.output = sink;
  auto adapter = NewSinkAdapter(std::make_shared<BaseLogger>(settings));
  const log::Value computed[] = {"k",
                                 log::Computed([](const Context*, const std::source_location& at) {
                                   return log::Value(static_cast<int>(at.line()));
                                 })};

  // One location serves both calls and the expected text, so the result does not depend on where
  // the test stands.
  auto at = std::source_location::current();
  adapter->Log(log::Level::kInfo, {}, at, nullptr);
  adapter->Log(log::Level::kError, computed, at, nullptr);

  EXPECT_EQ(sink->data(), "WARN\tKeyvalues must appear in pairs: []\nERROR\t\t{\"k\": " +
                              std::to_string(at.line()) + "}\n");
}

TEST(StderrSinkTest, WriteErrorNamesTheFileAndTheReason) {
  int saved = ::dup(STDERR_FILENO);
  int pipe_fds[2];
  // Once the read end is closed, a write to the pipe that replaces stderr fails with EPIPE.
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);
  ::dup2(pipe_fds[1], STDERR_FILENO);
  ::close(pipe_fds[1]);
  // The default action of SIGPIPE would end the process before the write could return its error.
  auto old_handler = std::signal(SIGPIPE, SIG_IGN);
  auto written = StderrSink()->Write("line\n");
  std::signal(SIGPIPE, old_handler);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  // Checked only after stderr is restored: a failed ASSERT leaves the function at once.
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().Text(), "write /dev/stderr: broken pipe");
}

TEST(FatalTest, LineIsWrittenThenTheProcessEndsWithStatusOne) {
  // The death test's process starts as a copy of this one: a trace here has the program's
  // tables read first, so that its line is not slowed by reading them.
  (void)CaptureStackTrace(std::source_location());
  // Runs in the death test's child process, with the real clock and stderr; unsetting APP_ENV
  // gives the console form that the pattern expects.
  auto fatal = [] {
    unsetenv("APP_ENV");
    log::Helper h(log::NewProcessLogger(NewDefaultLogger(), false, {"h", "ravelin", "v"}));
    h.Fatalf("cannot continue: {}", "no listener");
  };
  // The line, then the stack trace from the statement on.
  EXPECT_EXIT(fatal(), ::testing::ExitedWithCode(1),
              "^FATAL\t\t"
              R"(\{"timestamp": "[^"]+", "caller": "logging/logging_test.cc:[0-9]+", )"
              R"("service.id": "h", "service.name": "ravelin", "service.version": "v", )"
              R"("trace.id": "", "span.id": "", "msg": "cannot continue: no listener"\})"
              "\n[^\n]+\n\t[^\n]*/logging_test.cc:[0-9]+\n");
}

INSTANTIATE_TEST_SUITE_P(Forms, LoggingTest,
                         ::testing::Values(FormCase{nullptr, "console"}, FormCase{"", "console"},
                                           FormCase{"dev", "console"}, FormCase{"DEV", "json"},
                                           FormCase{"development", "json"},
                                           FormCase{"prod", "json"}),
                         [](const auto& p) {
                           // nullptr has to be ruled out before the value is dereferenced. Names
                           // come out as unset_console or DEV_json; they have to be unique and
                           // hold only letters, digits and underscores.
                           std::string env = p.param.app_env == nullptr ? "unset"
                                             : *p.param.app_env == '\0' ? "empty"
                                                                        : p.param.app_env;
                           return env + "_" + p.param.suffix;
                         });

#line 41 "data/ipvs"
void LogReference(const log::Helper& h) { h.Info("Listing IPVS clusters"); }

#line 10 "internal/data/ipvs.cc"
void LogLevels(const log::Helper& h) {
  h.Debug("not written");
  h.Infof("Creating IPVS cluster: VIP={}", "10.0.0.1");
  h.Warnw("msg", "reload slow", "took", std::chrono::milliseconds(1500));
  h.Errorf("Failed to reload ldirectord service: {}", Error("exit status 1"));
}

#line 7 "data/ipvs.cc"
void LogValues(const log::Helper& h) {
  h.Infow("msg", "集群 10.0.0.1 未找到", "text", "q\"b\\n\nr\rt\tc\x01\x7f bad\xff end", "n", -3,
          "ok", false, "ratio", 0.25, "at",
          std::chrono::system_clock::time_point(std::chrono::milliseconds(1754276845120)), 7,
          "non-text key");
}

#line 3 "biz/ipvs.cc"
void LogOddPairs(const log::Helper& h) { h.Infow("vip", "10.0.0.1", "port"); }

}  // namespace
}  // namespace ravelin::logging
