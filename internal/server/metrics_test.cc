/*
 * Checks when metrics exist at all, which paths Serve refuses, and what a scrape over a real
 * loopback connection returns. The first two work on objects that never listen. The scrape test
 * uses a fixture that hands the request counts to the server as it is built, adds the metrics
 * route, asks for the endpoint and then starts the server on another thread. Its tear-down stops
 * the server before it waits for the result of Start.
 */
#include "internal/server/metrics.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "pkg/procs/pool.h"
#include "pkg/testutil/capture_logger.h"
#include "pkg/testutil/eventually.h"
#include "pkg/transport/http/route_context.h"
#include "pkg/transport/http/testing/raw_client.h"

namespace ravelin::server {
namespace {

using transport::http::testing::RawConn;

// No address is set, since these tests take just the path and the switch from here; NewServer sets
// the address itself.
conf::Server Config(const std::string& path) {
  conf::Server c;
  c.mutable_http()->set_enable(true);
  c.mutable_http()->set_metrics_path(path);
  return c;
}

std::shared_ptr<transport::http::Server> NewServer(
    std::shared_ptr<transport::RequestStats> stats = nullptr) {
  transport::http::Options o;
  o.address = "127.0.0.1:0";
  o.logger = std::make_shared<testutil::CaptureLogger>();
  o.pool = std::make_shared<procs::WorkerPool>(1);
  // The counts can be given only through the options, so the Metrics has to exist before the
  // server does.
  o.stats = std::move(stats);
  auto srv = std::make_shared<transport::http::Server>(std::move(o));
  auto ok = [](transport::http::RouteContext& rc) -> Result<void> {
    rc.body() = "ok";
    return {};
  };
  // The three routes give the path cases a pattern with a variable, a path with POST only and a
  // plain GET path.
  srv->Route("GET", "/helloworld/{name}", ok);
  srv->Route("POST", "/ipvs/cluster", ok);
  srv->Route("GET", "/ipvs/clusters", ok);
  return srv;
}

TEST(MetricsTest, OffWithoutAPathOrWithoutHTTP) {
  EXPECT_EQ(Metrics::New(Config(""), {}), nullptr);
  // Starts from a configuration that would give metrics, so the switch alone accounts for the
  // null.
  conf::Server off = Config("/metrics");
  off.mutable_http()->set_enable(false);
  EXPECT_EQ(Metrics::New(off, {}), nullptr);
  EXPECT_NE(Metrics::New(Config("/metrics"), {}), nullptr);
}

TEST(MetricsTest, APathThatARouteAnswersIsRefused) {
  struct Case {
    std::string path;
    bool refused;
  };
  // "/helloworld/metrics" is refused because {name} matches "metrics"; "/helloworld/a/b" has one
  // segment too many for that pattern and is free.
  const Case cases[] = {
      {"/metrics", false},        {"/ipvs/cluster", false},  // routed for POST only
      {"/helloworld/a/b", false}, {"/healthz", true},        {"/helloworld/metrics", true},
      {"/ipvs/clusters", true},   {"/ipvs/clusters/", true},  // redirected to the route
      {"/healthz/", true},  // would redirect the probe, which is routed later
      {"/healthz/x", false},
  };
  for (const Case& c : cases) {
    // A new server for each case, because a Serve that succeeds leaves its route behind for
    // whatever is checked next.
    auto srv = NewServer();
    Result<void> r = Metrics::New(Config(c.path), {})->Serve(*srv);
    EXPECT_EQ(!r.has_value(), c.refused) << c.path;
    if (!r) {
      EXPECT_EQ(r.error().Text(), "config: server.http.metrics_path: \"" + c.path +
                                      "\" is already served by another route");
    }
  }
}

class ScrapeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    metrics_ = Metrics::New(Config("/metrics"), {"0.1.0", "1a2b3c4d"});
    http_ = NewServer(metrics_->http_requests());
    ASSERT_TRUE(metrics_->Serve(*http_).has_value());
    auto ep = http_->Endpoint();
    ASSERT_TRUE(ep.has_value());
    port_ = transport::http::testing::PortOf(*ep);
    serving_ =
        std::async(std::launch::async, [this] { return http_->Start(Context::Background()); });
  }
  void TearDown() override {
    auto [ctx, cancel] = WithTimeout(Context::Background(), testutil::kPatience);
    EXPECT_TRUE(http_->Stop(ctx).has_value());
    EXPECT_TRUE(serving_.get().has_value());
  }
  // Opens a new connection for each request. It returns a value, so it cannot use the ASSERT
  // macros; a failed read is recorded and gives an empty answer.
  transport::http::testing::Answer Get(const std::string& path) {
    RawConn c(port_);
    EXPECT_TRUE(c.Send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto a = c.Read();
    EXPECT_TRUE(a.has_value());
    return a.value_or(transport::http::testing::Answer());
  }

  std::shared_ptr<Metrics> metrics_;
  std::shared_ptr<transport::http::Server> http_;
  std::future<Result<void>> serving_;
  int port_ = 0;
};

bool Has(const std::string& text, const std::string& line) {
  // The newline ties the match to the end of a line, so a wanted value of 1 is not found in a line
  // that ends in 10.
  return text.find(line + "\n") != std::string::npos;
}

TEST_F(ScrapeTest, AnswersTheTextFormatWithTheRequestsAndAppliesCounted) {
  // One request for each outcome: a routed one, a 404 and a redirect. The last two reach no route,
  // so they are counted under the operation "unknown".
  Get("/helloworld/alice");
  Get("/nowhere");
  Get("/ipvs/clusters/");
  // The observer is told directly, in place of the use case and the repository.
  metrics_->applies()->Applied(biz::ApplyResult::kInvalid);
  metrics_->applies()->Written(1234);
  // This scrape is there to be counted: the next one must show it as 1 finished request, and
  // itself as the 1 in flight.
  Get("/metrics");
  transport::http::testing::Answer a = Get("/metrics");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.header.Get("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  // The apply reported above was invalid, so its own result stands at 1 while the success count
  // and the time of the last success stay at 0.
  const char* want[] = {
      R"(ravelin_build_info{revision="1a2b3c4d",version="0.1.0"} 1)",
      R"(ravelin_requests_total{code="200",operation="GET /helloworld/{name}",transport="http"} 1)",
      R"(ravelin_requests_total{code="404",operation="unknown",transport="http"} 1)",
      R"(ravelin_requests_total{code="301",operation="unknown",transport="http"} 1)",
      // The scrape before this one; this one is counted once answered.
      R"(ravelin_requests_total{code="200",operation="GET /metrics",transport="http"} 1)",
      R"(ravelin_requests_in_flight{transport="http"} 1)",
      R"(ravelin_requests_in_flight{transport="grpc"} 0)",
      R"(ravelin_cluster_applies_total{result="invalid"} 1)",
      R"(ravelin_cluster_applies_total{result="success"} 0)",
      R"(ravelin_cluster_applies_total{result="lock_timeout"} 0)",
      "ravelin_config_file_bytes 1234",
      "ravelin_last_apply_success_timestamp_seconds 0",
      "# TYPE ravelin_reload_duration_seconds histogram",
      "# TYPE ravelin_reload_lock_wait_seconds histogram",
      "# TYPE process_resident_memory_bytes gauge",
  };
  for (const char* line : want) EXPECT_TRUE(Has(a.body, line)) << line << "\nin:\n" << a.body;
}

}  // namespace
}  // namespace ravelin::server
