/*
 * Runs App against in-process fake servers and checks which calls it makes, which contexts it
 * hands out and which error Run returns. The fakes of a test append to one journal under the
 * fixture's mutex, so the order of their calls can be read back afterwards. A fake's Start holds
 * its thread until Stop, so a test that ends the run from outside does so on a second thread,
 * which first waits for `started` and is joined once Run has returned.
 */
#include "pkg/app/app.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "pkg/testutil/eventually.h"

namespace ravelin::app {
namespace {

using namespace std::chrono_literals;

// A server that records what the runner asks of it. Start blocks until Stop is called,
// unless told to fail; Stop gives what it is told to.
class FakeServer final : public transport::Server, public transport::Endpointer {
 public:
  // The journal and its mutex are borrowed from the fixture and must outlive the server.
  FakeServer(std::string name, std::vector<std::string>* journal, std::mutex* mu)
      : name_(std::move(name)), journal_(journal), mu_(mu) {}

  // The settings are read without a lock on whatever thread calls the server, so a test fills them
  // in before Run.
  std::optional<Error> endpoint_error;
  std::optional<Error> start_error;
  std::optional<Error> stop_error;
  bool stop_waits_for_deadline = false;
  std::atomic<bool> started{false};
  // Both contexts are written under `*mu_`, and a test takes the same mutex to read them.
  std::optional<Context> start_ctx;
  std::optional<Context> stop_ctx;

  Result<std::string> Endpoint() override {
    Note("endpoint");
    if (endpoint_error) return Fail(*endpoint_error);
    return "tcp://" + name_;
  }
  Result<void> Start(const Context& ctx) override {
    Note("start");
    {
      std::lock_guard lock(*mu_);
      start_ctx = ctx;
    }
    // Set after the context is stored, so a thread that sees `started` can count on `start_ctx`.
    // It comes before the error check, so a failing start counts as started too.
    started = true;
    if (start_error) return Fail(*start_error);
    std::unique_lock lock(stop_mu_);
    // The predicate also covers a Stop that came first: `stopped_` is then already true and the
    // wait ends at once.
    stop_cv_.wait(lock, [&] { return stopped_; });
    return {};
  }
  Result<void> Stop(const Context& ctx) override {
    Note("stop");
    {
      std::lock_guard lock(*mu_);
      stop_ctx = ctx;
    }
    // With no time limit of its own, this wait ends when the context does, which is why Err() can
    // be dereferenced further down.
    if (stop_waits_for_deadline) (void)ctx.WaitUntil(Clock::time_point::max());
    {
      std::lock_guard lock(stop_mu_);
      stopped_ = true;
    }
    stop_cv_.notify_all();
    if (stop_waits_for_deadline) return Fail(*ctx.Err());
    if (stop_error) return Fail(*stop_error);
    return {};
  }

 private:
  void Note(const std::string& what) {
    std::lock_guard lock(*mu_);
    journal_->push_back(name_ + " " + what);
  }
  std::string name_;
  std::vector<std::string>* journal_;
  std::mutex* mu_;
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stopped_ = false;
};

class AppTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeServer> NewServer(const std::string& name) {
    return std::make_shared<FakeServer>(name, &journal_, &mu_);
  }
  std::vector<std::string> Journal() {
    std::lock_guard lock(mu_);
    return journal_;
  }
  Options With(std::vector<std::shared_ptr<transport::Server>> servers) {
    Options o;
    o.identity = {"node-1", "ravelin", "abcd1234"};
    o.servers = std::move(servers);
    return o;
  }

  std::mutex mu_;
  std::vector<std::string> journal_;
};

TEST_F(AppTest, FirstBindErrorEndsTheRunBeforeAnythingStarts) {
  auto grpc = NewServer("grpc");
  auto http = NewServer("http");
  grpc->endpoint_error = Error("listen tcp 127.0.0.1:9000: bind: address already in use");
  App app(With({grpc, http}));
  auto r = app.Run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "listen tcp 127.0.0.1:9000: bind: address already in use");
  // The single entry shows that http was not even asked for its endpoint after grpc had failed.
  EXPECT_EQ(Journal(), std::vector<std::string>{"grpc endpoint"});
}

TEST_F(AppTest, StopStopsEveryServerWithItsDeadlineAndLeavesStartContextsRunning) {
  auto grpc = NewServer("grpc");
  auto http = NewServer("http");
  Options o = With({grpc, http});
  o.stop_timeout = 7s;
  App app(std::move(o));
  std::thread stopper([&] {
    // Waiting for both servers matters: the checks below need a start context from each.
    ASSERT_TRUE(testutil::Eventually([&] { return grpc->started && http->started; }));
    (void)app.Stop();
  });
  // Taken before Run, so a deadline set later at now + 7s cannot fall before `before + 7s`.
  auto before = Clock::now();
  EXPECT_TRUE(app.Run());
  stopper.join();

  auto j = Journal();
  // Two servers with an endpoint, a start and a stop each make six entries; only the places of the
  // two endpoint calls are checked.
  ASSERT_GE(j.size(), 6u);
  EXPECT_EQ(j[0], "grpc endpoint");
  EXPECT_EQ(j[1], "http endpoint");
  for (const auto& s : {grpc, http}) {
    std::lock_guard lock(mu_);
    ASSERT_TRUE(s->start_ctx && s->stop_ctx);
    EXPECT_FALSE(s->start_ctx->Done());
    EXPECT_FALSE(s->start_ctx->Deadline().has_value());
    const log::Identity* id = IdentityFromContext(*s->start_ctx);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->version, "abcd1234");
    ASSERT_TRUE(s->stop_ctx->Deadline().has_value());
    EXPECT_GE(*s->stop_ctx->Deadline(), before + 7s);
  }
}

TEST_F(AppTest, AFailingStartStopsTheOthersAndIsTheRunsError) {
  auto grpc = NewServer("grpc");
  auto http = NewServer("http");
  http->start_error = Error("serve: broken");
  App app(With({grpc, http}));
  auto r = app.Run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "serve: broken");
  auto j = Journal();
  // The fake grpc leaves Start only after a Stop, so its entry shows how its thread was released.
  EXPECT_NE(std::find(j.begin(), j.end(), "grpc stop"), j.end());
}

TEST_F(AppTest, AStopThatOutlastsItsDeadlineFailsTheRun) {
  auto http = NewServer("http");
  http->stop_waits_for_deadline = true;
  Options o = With({http});
  o.stop_timeout = 50ms;
  App app(std::move(o));
  std::thread stopper([&] {
    ASSERT_TRUE(testutil::Eventually([&] { return http->started.load(); }));
    (void)app.Stop();
  });
  auto r = app.Run();
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "context deadline exceeded");
}

TEST_F(AppTest, EachStopSignalStopsInOrderAndLaterOnesChangeNothing) {
  for (int sig : {SIGTERM, SIGINT, SIGQUIT}) {
    // The three rounds share the fixture's journal, and the count of one below is per signal.
    journal_.clear();
    auto grpc = NewServer("grpc");
    App app(With({grpc}));
    std::atomic<bool> returned{false};
    std::thread signaller([&] {
      ASSERT_TRUE(testutil::Eventually([&] { return grpc->started.load(); }));
      // Handling begins just after the starts have begun: signal until the run has ended,
      // so that every signal after the first arrives during or after the stop.
      ASSERT_TRUE(testutil::Eventually([&] {
        struct sigaction sa {};
        ::sigaction(sig, nullptr, &sa);
        // Under the default action the signal would end the test process, so it is sent only while
        // a handler is installed.
        if (sa.sa_handler != SIG_DFL) ::kill(::getpid(), sig);
        return returned.load();
      }));
    });
    EXPECT_TRUE(app.Run()) << sig;
    // Ends the signaller's polling; without it the join would last until Eventually gives up.
    returned = true;
    signaller.join();
    auto j = Journal();
    EXPECT_EQ(std::count(j.begin(), j.end(), "grpc stop"), 1) << sig;
  }
}

}  // namespace
}  // namespace ravelin::app
