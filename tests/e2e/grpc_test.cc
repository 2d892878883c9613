// The gRPC side of the running agent, through Python's grpcio: grpc_e2e.py holds the calls
// and their checks; each test here starts an agent and runs one of its suites against it.

#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace ravelin::e2e {
namespace {

// Each test stops the agent itself, and sees how it ends.
class GrpcTest : public RunningAgentTest {
 protected:
  void TearDown() override {}
};

TEST_F(GrpcTest, Api) {
  EXPECT_EQ(RunGrpcSuite(*agent_, scratch_, "ApiTest"), std::nullopt);
  ASSERT_TRUE(agent_->Signal(SIGTERM));
  EXPECT_EQ(agent_->Wait().code, 0) << agent_->Output();
}

// A status text that ends with a blank, over a raw HTTP/2 client, grpcio and HTTP.
TEST_F(GrpcTest, AStatusTextWithABlankAtItsEndReachesEveryClientWhole) {
  EXPECT_EQ(RunGrpcSuite(*agent_, scratch_, "StatusTextTest"), std::nullopt);
  ASSERT_TRUE(agent_->Signal(SIGTERM));
  EXPECT_EQ(agent_->Wait().code, 0) << agent_->Output();
}

TEST_F(GrpcTest, WatchSeesNotServingWhenStopped) {
  // The suite stops the agent with SIGTERM.
  EXPECT_EQ(RunGrpcSuite(*agent_, scratch_, "StopTest"), std::nullopt);
  EXPECT_EQ(agent_->Wait().code, 0) << agent_->Output();
  EXPECT_TRUE(agent_->WaitForMessage("[gRPC] server stopping")) << agent_->Output();
}

// With server.grpc.health_per_service, Check and Watch of each application service.
TEST_F(GrpcTest, HealthPerServiceFollowsTheServer) {
  ASSERT_TRUE(agent_->Signal(SIGTERM));
  ASSERT_EQ(agent_->Wait().code, 0) << agent_->Output();
  const std::string conf = scratch_.WriteConfig({});
  scratch_.Write("conf/health.yaml", "server:\n  grpc:\n    health_per_service: true\n");
  agent_ = Agent::Start({"-conf", conf}, scratch_.systemctl());
  ASSERT_TRUE(agent_->WaitListening()) << agent_->Output();
  // The suite stops the agent with SIGTERM.
  EXPECT_EQ(RunGrpcSuite(*agent_, scratch_, "HealthPerServiceTest"), std::nullopt);
  EXPECT_EQ(agent_->Wait().code, 0) << agent_->Output();
}

}  // namespace
}  // namespace ravelin::e2e
