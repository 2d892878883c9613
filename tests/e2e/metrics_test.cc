// The metrics endpoint of the real binary: off unless configured, refused where a route is,
// and, on, what a known sequence of requests over both transports leaves in it, judged by
// promtool and scraped by a real Prometheus (grpc_e2e.py's MetricsTest).

#include <gtest/gtest.h>

#include <string>

#include "pkg/testutil/write_mode.h"
#include "tests/e2e/harness.h"

namespace ravelin::e2e {
namespace {

constexpr char kToken[] = "metrics-e2e-T0ken";

class MetricsTest : public ::testing::Test {
 protected:
  // conf/config.yaml with both servers on ports the kernel picks and `http` added to the
  // section server.http, `server` to the section server.
  std::string WriteConfig(const std::string& http, const std::string& server = "") {
    scratch_.Write("conf/config.yaml",
                   "server:\n"
                   "  http:\n"
                   "    enable: true\n"
                   "    addr: 127.0.0.1:0\n" +
                       http +
                       "  grpc:\n"
                       "    addr: 127.0.0.1:0\n" +
                       server);
    return scratch_.Path("conf");
  }

  Scratch scratch_;
};

TEST_F(MetricsTest, OffUnlessConfigured) {
  auto agent = Agent::Start({"-conf", WriteConfig("")}, scratch_.systemctl());
  ASSERT_TRUE(agent->WaitListening()) << agent->Output();
  HttpReply r = Curl("GET", agent->HttpUrl("/metrics"));
  EXPECT_EQ(r.status, 404) << Describe(r);
  EXPECT_EQ(r.body, "404 page not found\n");
  ASSERT_TRUE(agent->Signal(SIGTERM));
  EXPECT_EQ(agent->Wait().code, 0) << agent->Output();
}

TEST_F(MetricsTest, APathTakenOrMalformedEndsTheStartWithTwo) {
  struct Case {
    std::string path;
    std::string says;
  };
  const Case cases[] = {
      {"/healthz",
       R"(config: server.http.metrics_path: "/healthz" is already served by another route)"},
      {"/ipvs/clusters",
       R"(config: server.http.metrics_path: "/ipvs/clusters" is already served by another route)"},
      {"metrics", R"(config: server.http.metrics_path: "metrics" does not begin with "/")"},
  };
  for (const Case& c : cases) {
    auto agent = Agent::Start({"-conf", WriteConfig("    metrics_path: " + c.path + "\n")},
                              scratch_.systemctl());
    EXPECT_EQ(agent->Wait().code, 2) << agent->Output();
    EXPECT_NE(agent->Output().find(c.says + "\n"), std::string::npos) << agent->Output();
  }
}

TEST_F(MetricsTest, CountsTheRequestsAndPrometheusScrapesThem) {
  testutil::WriteMode(scratch_.Path("token"), std::string(kToken) + "\n", 0600);
  const std::string conf = WriteConfig("    metrics_path: /metrics\n",
                                       "  auth:\n    token_file: " + scratch_.Path("token") + "\n");
  auto agent = Agent::Start({"-conf", conf}, scratch_.systemctl());
  ASSERT_TRUE(agent->WaitListening()) << agent->Output();
  EXPECT_EQ(RunGrpcSuite(*agent, scratch_, "MetricsTest"), std::nullopt) << agent->Output();
  ASSERT_TRUE(agent->Signal(SIGTERM));
  EXPECT_EQ(agent->Wait().code, 0) << agent->Output();
}

}  // namespace
}  // namespace ravelin::e2e
