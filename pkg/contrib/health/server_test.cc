#include "pkg/contrib/health/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "pkg/procs/pool.h"
#include "pkg/testutil/capture_logger.h"
#include "pkg/testutil/eventually.h"
#include "pkg/transport/http/testing/raw_client.h"

namespace ravelin::health {
namespace {

using namespace std::chrono_literals;
using transport::http::testing::RawConn;

namespace fixtures {
class Data final : public Checker {
 public:
  // Flipped by the test thread while the checker thread reads it, hence atomic.
  std::atomic<bool> down{false};
  Result<void> Check(const Context&) override {
    if (down) return Fail("disk gone");
    return {};
  }
};
}  // namespace fixtures

class HealthServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    transport::http::Options o;
    // Port 0 lets the system pick a free port; the real number is read back from Endpoint below.
    o.address = "127.0.0.1:0";
    o.logger = logger_;
    // With a single worker, one blocked handler is enough to make the whole pool busy.
    o.pool = std::make_shared<procs::WorkerPool>(1);
    http_ = std::make_shared<transport::http::Server>(std::move(o));
    auto ep = http_->Endpoint();
    ASSERT_TRUE(ep.has_value());
    port_ = transport::http::testing::PortOf(*ep);
    serving_ =
        std::async(std::launch::async, [this] { return http_->Start(Context::Background()); });
  }
  void TearDown() override {
    // Stop comes before serving_.get(), which waits for Start to return; the timeout bounds the
    // stop.
    auto [ctx, cancel] = WithTimeout(Context::Background(), testutil::kPatience);
    EXPECT_TRUE(http_->Stop(ctx).has_value());
    EXPECT_TRUE(serving_.get().has_value());
  }
  // Opens a new connection for each request, so no answer depends on an earlier one.
  transport::http::testing::Answer Get(const std::string& request) {
    RawConn c(port_);
    EXPECT_TRUE(c.Send(request));
    auto a = c.Read();
    EXPECT_TRUE(a.has_value());
    return a.value_or(transport::http::testing::Answer());
  }

  std::shared_ptr<testutil::CaptureLogger> logger_ = std::make_shared<testutil::CaptureLogger>();
  std::shared_ptr<transport::http::Server> http_;
  std::future<Result<void>> serving_;
  int port_ = 0;
};

TEST_F(HealthServerTest, ProbeIsServedFromStartDownThenUpThenDown) {
  auto data = std::make_shared<fixtures::Data>();
  // The interval leaves time for the first probes to see the record before any pass, with no
  // components in it.
  auto svc =
      std::make_shared<HealthService>(logger_, std::vector<std::shared_ptr<Checker>>{data}, 300ms);
  Server server(svc, http_);
  const std::string get = "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
  EXPECT_EQ(Get(get).status, 404);  // not registered before the health server starts

  ASSERT_TRUE(server.Start(Context::Background()).has_value());
  auto down = Get(get);
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(down.header.Get("Content-Type"), "application/json");
  EXPECT_EQ(down.body, R"({"status":"DOWN","components":{}})");

  ASSERT_TRUE(testutil::Eventually([&] { return Get(get).status == 200; }));
  auto up = Get(get);
  EXPECT_EQ(up.body, R"({"status":"UP","components":{"Data":"UP"}})");
  // No middleware on the probe: no request id is made for it.
  EXPECT_EQ(up.header.Get("Trace-ID"), "");

  auto proto = Get("GET /healthz HTTP/1.1\r\nHost: x\r\nAccept: application/proto\r\n\r\n");
  EXPECT_EQ(proto.status, 200);
  EXPECT_EQ(proto.header.Get("Content-Type"), "application/proto");
  ::api::health::HealthReply decoded;
  ASSERT_TRUE(decoded.ParseFromString(proto.body));
  EXPECT_EQ(decoded.status(), ::api::health::Status::UP);
  // Bytes kept for one codec are not given for another.
  EXPECT_EQ(Get(get).body, R"({"status":"UP","components":{"Data":"UP"}})");

  data->down = true;
  ASSERT_TRUE(testutil::Eventually([&] { return Get(get).status == 503; }));
  EXPECT_EQ(Get(get).body, R"({"status":"DOWN","components":{"Data":"DOWN"}})");
  data->down = false;
  ASSERT_TRUE(testutil::Eventually([&] { return Get(get).status == 200; }));

  // The route was registered for GET only, so a POST to the same path finds nothing.
  EXPECT_EQ(Get("POST /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n").status, 404);

  ASSERT_TRUE(server.Stop(Context::Background()).has_value());
  EXPECT_TRUE(logger_->WaitFor("health checker stopped", 5s));
  EXPECT_EQ(Get(get).status, 200);  // the route stays after the stop
}

TEST_F(HealthServerTest, ProbeAnswersWhileEveryWorkerIsBusy) {
  auto svc = std::make_shared<HealthService>(logger_, std::vector<std::shared_ptr<Checker>>{}, 1h);
  Server server(svc, http_);
  ASSERT_TRUE(server.Start(Context::Background()).has_value());
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  http_->Route("GET", "/busy",
               [&entered, released](transport::http::RouteContext&) -> Result<void> {
                 entered.set_value();
                 released.wait();
                 return {};
               });
  RawConn busy(port_);
  ASSERT_TRUE(busy.Send("GET /busy HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The one worker holds the request before the probe is sent, however slow the machine.
  ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_EQ(Get("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n").status, 503);
  release.set_value();
  EXPECT_TRUE(busy.Read().has_value());
}

}  // namespace
}  // namespace ravelin::health
