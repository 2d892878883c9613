#include "pkg/contrib/health/health.h"

#include <gtest/gtest.h>

#include <atomic>

#include "pkg/testutil/capture_logger.h"
#include "pkg/testutil/eventually.h"

namespace ravelin::health {
namespace {

using namespace std::chrono_literals;
using ::api::health::HealthReply;
using ::api::health::Status;

namespace fixtures {
class Disk final : public Checker {
 public:
  Result<void> Check(const Context&) override { return {}; }
};
class Network final : public Checker {
 public:
  std::atomic<bool> fail{true};
  std::atomic<bool> deadline_seen{false};
  Result<void> Check(const Context& ctx) override {
    if (ctx.Deadline()) deadline_seen = true;
    if (fail) return Fail("link down");
    return {};
  }
};
}  // namespace fixtures

HealthReply Probe(const HealthService& svc) {
  auto r = svc.Health(Context::Background(), {});
  EXPECT_TRUE(r.has_value());
  return r.value_or(HealthReply());
}

TEST(ComponentName, IsTheTypeNameWithoutNamespaces) {
  EXPECT_EQ(ComponentName(fixtures::Disk()), "Disk");
}

TEST(HealthService, DownUntilTheFirstPassThenTheAggregateOfEveryComponent) {
  auto logger = std::make_shared<testutil::CaptureLogger>();
  auto disk = std::make_shared<fixtures::Disk>();
  auto net = std::make_shared<fixtures::Network>();
  HealthService svc(logger, {disk, net}, 20ms);
  HealthReply first = Probe(svc);
  // Network starts out failing, so this holds even if a pass has already run.
  EXPECT_EQ(first.status(), Status::DOWN);

  // Components are recorded one by one during a pass, so the probe could show only Disk; wait for
  // both.
  ASSERT_TRUE(testutil::Eventually([&] { return Probe(svc).components_size() == 2; }));
  HealthReply mixed = Probe(svc);
  EXPECT_EQ(mixed.status(), Status::DOWN);
  EXPECT_EQ(mixed.components().at("Disk"), Status::UP);
  EXPECT_EQ(mixed.components().at("Network"), Status::DOWN);

  net->fail = false;
  ASSERT_TRUE(testutil::Eventually([&] { return Probe(svc).status() == Status::UP; }));
  EXPECT_TRUE(logger->WaitFor("health check --> component: Network, status: UP", 5s));
  EXPECT_TRUE(logger->WaitFor("health check --> component: Disk, status: UP", 5s));
}

TEST(HealthService, CheckNowRunsAPassAtOnceWithTheContextGiven) {
  auto net = std::make_shared<fixtures::Network>();
  HealthService svc(std::make_shared<testutil::CaptureLogger>(),
                    {std::make_shared<fixtures::Disk>(), net}, 1h);
  EXPECT_EQ(Probe(svc).status(), Status::DOWN);
  auto [ctx, cancel] = WithTimeout(Context::Background(), 1h);
  net->fail = false;
  svc.CheckNow(ctx);
  HealthReply now = Probe(svc);
  EXPECT_EQ(now.status(), Status::UP);
  EXPECT_EQ(now.components_size(), 2);
  EXPECT_TRUE(net->deadline_seen);
}

// A pass over no checkers records nothing, so the reply made in the constructor stays.
TEST(HealthService, NoCheckersStaysDown) {
  HealthService svc(std::make_shared<testutil::CaptureLogger>(), {}, 1ms);
  std::this_thread::sleep_for(20ms);  // several passes
  HealthReply r = Probe(svc);
  EXPECT_EQ(r.status(), Status::DOWN);
  EXPECT_EQ(r.components_size(), 0);
}

TEST(HealthService, StopEndsTheCheckerWithItsTwoLinesAndNeverWaits) {
  auto logger = std::make_shared<testutil::CaptureLogger>();
  {
    HealthService svc(logger, {std::make_shared<fixtures::Disk>()}, 1h);
    svc.Stop();
    svc.Stop();  // a second signal changes nothing
    // Waiting inside the scope shows that Stop alone ends the task, without help from the
    // destructor.
    EXPECT_TRUE(logger->WaitFor("health checker stopped", 5s));
  }
  EXPECT_EQ(logger->Messages(),
            (std::vector<std::string>{"stop health checker", "health checker stopped"}));

  // Ended by its owner going away: no stop lines.
  auto quiet = std::make_shared<testutil::CaptureLogger>();
  { HealthService svc(quiet, {std::make_shared<fixtures::Disk>()}, 1h); }
  EXPECT_TRUE(quiet->Messages().empty());
}

}  // namespace
}  // namespace ravelin::health
