/*
 * Renders an Exposition to text and compares the result with expected lines. The first test gives
 * OnScrape a callback and calls Text twice to see when it runs. The second records requests
 * through OperationStats pointers, hands the same RequestStats objects to a RequestCollector, and
 * checks the counter, histogram and gauge lines of a single rendering.
 */
#include "pkg/metrics/exposition.h"

#include <gtest/gtest.h>
#include <prometheus/gauge.h>

#include <chrono>
#include <memory>
#include <string>

#include "pkg/metrics/requests.h"

namespace ravelin::metrics {
namespace {

using std::chrono::microseconds;

bool Has(const std::string& text, const std::string& line) {
  // The added newline pins the end of the line, so "x_scrapes 1" is not found in "x_scrapes 10".
  return text.find(line + "\n") != std::string::npos;
}

TEST(Exposition, RefreshesRunBeforeTheRegistryIsRead) {
  Exposition e;
  prometheus::Gauge& g =
      prometheus::BuildGauge().Name("x_scrapes").Help("scrapes").Register(e.registry()).Add({});
  // The gauge starts at 0, so a refresh that ran after the registry was read would show 0 and then
  // 1 instead of 1 and 2.
  e.OnScrape([&g] { g.Increment(); });
  EXPECT_TRUE(Has(e.Text(), "x_scrapes 1"));
  EXPECT_TRUE(Has(e.Text(), "x_scrapes 2"));
}

TEST(RequestCollector, CountsByTransportOperationAndCode) {
  auto http =
      std::make_shared<transport::RequestStats>("http", transport::RequestStats::CodeText::kNumber);
  auto grpc = std::make_shared<transport::RequestStats>(
      "grpc", transport::RequestStats::CodeText::kGrpcName);
  transport::OperationStats* probe = http->Operation("GET /healthz");
  transport::OperationStats* list = grpc->Operation("/ipvs.v1.Ipvs/ListIpvsClusters");
  grpc->Operation("/helloworld.v1.Greeter/SayHello");  // registered, never called
  // The three durations add up to 400 microseconds, the 0.0004 in the sum line. Two of 50 fall
  // under the 0.0001 bound and the one of 300 under 0.0005, so the cumulative buckets read 2, then
  // 3.
  probe->Record(200, microseconds(50));
  probe->Record(200, microseconds(50));
  probe->Record(503, microseconds(300));
  // Code 0 is expected as "OK" because this RequestStats was built with kGrpcName; the kNumber one
  // prints 200 as "200".
  list->Record(0, microseconds(700));
  http->Unknown()->Record(404, microseconds(10));
  // Begin without its End is what makes the http in-flight gauge 1 while grpc stays at 0. The
  // matching End must come after the text is taken.
  auto started = http->Begin();  // still in progress

  Exposition e;
  e.Add(std::make_shared<RequestCollector>(
      std::vector<std::shared_ptr<const transport::RequestStats>>{http, grpc}));
  const std::string text = e.Text();
  const char* want[] = {
      "# TYPE ravelin_requests_total counter",
      R"(ravelin_requests_total{code="200",operation="GET /healthz",transport="http"} 2)",
      R"(ravelin_requests_total{code="503",operation="GET /healthz",transport="http"} 1)",
      R"(ravelin_requests_total{code="404",operation="unknown",transport="http"} 1)",
      R"(ravelin_requests_total{code="OK",operation="/ipvs.v1.Ipvs/ListIpvsClusters",transport="grpc"} 1)",
      "# TYPE ravelin_request_duration_seconds histogram",
      R"(ravelin_request_duration_seconds_bucket{operation="GET /healthz",transport="http",le="0.0001"} 2)",
      R"(ravelin_request_duration_seconds_bucket{operation="GET /healthz",transport="http",le="0.0005"} 3)",
      R"(ravelin_request_duration_seconds_bucket{operation="GET /healthz",transport="http",le="+Inf"} 3)",
      R"(ravelin_request_duration_seconds_count{operation="GET /healthz",transport="http"} 3)",
      R"(ravelin_request_duration_seconds_sum{operation="GET /healthz",transport="http"} 0.0004)",
      R"(ravelin_request_duration_seconds_count{operation="/helloworld.v1.Greeter/SayHello",transport="grpc"} 0)",
      R"(ravelin_requests_in_flight{transport="http"} 1)",
      R"(ravelin_requests_in_flight{transport="grpc"} 0)",
  };
  for (const char* line : want) EXPECT_TRUE(Has(text, line)) << line << "\nin:\n" << text;
  // A code never answered has no series.
  EXPECT_EQ(text.find(R"(code="200",operation="unknown")"), std::string::npos);
  http->End(http->Unknown(), 404, started);
}

}  // namespace
}  // namespace ravelin::metrics
