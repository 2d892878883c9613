// The real binary under a service manager's eye: with NOTIFY_SOCKET it says READY=1 once
// both ports serve, with the addresses in STATUS=, and STOPPING=1 when a stop signal comes.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include "pkg/testutil/notify_socket.h"
#include "tests/e2e/harness.h"

namespace ravelin::e2e {
namespace {

// The port after `scheme`"://127.0.0.1:" in `text`; 0 when there is none.
int PortAfter(const std::string& text, const std::string& scheme) {
  const std::string key = scheme + "://127.0.0.1:";
  size_t at = text.find(key);
  return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + key.size());
}

TEST(ReadinessTest, ReadyOnceBothPortsServeAndStoppingOnTheSignal) {
  Scratch scratch;
  testutil::NotifySocket notify(scratch.Path("notify"));
  auto agent = Agent::StartProgram(
      "/usr/bin/env",
      {"NOTIFY_SOCKET=" + scratch.Path("notify"), kBinary, "-conf", scratch.WriteConfig({})},
      scratch.systemctl());
  ASSERT_NE(agent, nullptr);

  std::optional<std::string> ready = notify.Receive();
  ASSERT_TRUE(ready.has_value()) << agent->Output();
  ASSERT_TRUE(ready->starts_with("READY=1\nSTATUS=Serving on grpc://127.0.0.1:")) << *ready;
  const int grpc_port = PortAfter(*ready, "grpc");
  const int http_port = PortAfter(*ready, "http");
  ASSERT_TRUE(grpc_port > 0 && http_port > 0) << *ready;
  // Ready means served: both ports take connections, and HTTP answers, at once; the health
  // checks have run, so the probe says UP rather than waiting for the checker's first pass.
  EXPECT_TRUE(Accepts(grpc_port));
  EXPECT_TRUE(Accepts(http_port));
  HttpReply probe = Curl("GET", "http://127.0.0.1:" + std::to_string(http_port) + "/healthz");
  EXPECT_TRUE(probe.error.empty()) << probe.error;
  EXPECT_EQ(probe.status, 200) << probe.body;
  EXPECT_EQ(probe.body, R"({"status":"UP","components":{"Data":"UP"}})");
  ASSERT_TRUE(agent->WaitListening()) << agent->Output();
  EXPECT_EQ(agent->http_port(), http_port);
  EXPECT_EQ(agent->grpc_port(), grpc_port);

  ASSERT_TRUE(agent->Signal(SIGTERM));
  std::optional<std::string> stopping = notify.Receive();
  ASSERT_TRUE(stopping.has_value()) << agent->Output();
  EXPECT_EQ(*stopping, "STOPPING=1\nSTATUS=Stopping");
  EXPECT_EQ(agent->Wait().code, 0) << agent->Output();
}

}  // namespace
}  // namespace ravelin::e2e
