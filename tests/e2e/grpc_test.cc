// The gRPC side of the running agent, through Python's grpcio: grpc_e2e.py holds the calls
// and their checks; each test here starts an agent and runs one of its suites against it.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/exec/exec.h"
#include "tests/e2e/harness.h"

namespace ravelin::e2e {
namespace {

class GrpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    agent_ = Agent::Start({"-conf", scratch_.WriteConfig({})}, scratch_.systemctl());
    ASSERT_NE(agent_, nullptr);
    ASSERT_TRUE(agent_->WaitListening()) << agent_->Output();
  }

  // Runs the suite of grpc_e2e.py called `suite` against the agent; its report when it fails.
  void RunSuite(const std::string& suite) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::minutes(2));
    exec::Output out =
        exec::CombinedOutput(ctx, "/usr/bin/python3", GrpcSuiteArgs(*agent_, scratch_, suite));
    cancel();
    EXPECT_FALSE(out.error.has_value()) << out.error->Text() << "\n" << out.combined;
  }

  Scratch scratch_;
  std::unique_ptr<Agent> agent_;
};

TEST_F(GrpcTest, Api) {
  RunSuite("ApiTest");
  ASSERT_TRUE(agent_->Signal(SIGTERM));
  EXPECT_EQ(agent_->Wait().code, 0) << agent_->Output();
}

TEST_F(GrpcTest, WatchSeesNotServingWhenStopped) {
  RunSuite("StopTest");  // which stops the agent with SIGTERM
  EXPECT_EQ(agent_->Wait().code, 0) << agent_->Output();
  EXPECT_TRUE(agent_->WaitForMessage("[gRPC] server stopping")) << agent_->Output();
}

}  // namespace
}  // namespace ravelin::e2e
