// Clients that work against the agent: many creates at once over both transports, random
// bytes, an oversized gRPC message, connections that never finish their request and more of
// them than the agent has descriptors for, HTTP/2 peers that read nothing. grpc_e2e.py and
// h2_e2e.py hold the clients and their checks.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/worked_example.h"

namespace ravelin::e2e {
namespace {

class HostileClientTest : public ::testing::Test {
 protected:
  // Starts the agent, through `wrapper` (such as prlimit) when there is one.
  void Start(const std::vector<std::string>& wrapper = {}) {
    std::vector<std::string> args = {"-conf", scratch_.WriteConfig({})};
    if (wrapper.empty()) {
      agent_ = Agent::Start(args, scratch_.systemctl());
    } else {
      args.insert(args.begin(), kBinary);
      args.insert(args.begin(), wrapper.begin() + 1, wrapper.end());
      agent_ = Agent::StartProgram(wrapper[0], args, scratch_.systemctl());
    }
    ASSERT_NE(agent_, nullptr);
    ASSERT_TRUE(agent_->WaitListening()) << agent_->Output();
  }

  void Stop() {
    ASSERT_TRUE(agent_->Signal(SIGTERM));
    EXPECT_EQ(agent_->Wait().code, 0) << agent_->Output();
  }

  Scratch scratch_;
  std::unique_ptr<Agent> agent_;
};

TEST_F(HostileClientTest, ConcurrentCreatesOverBothTransports) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(RunGrpcSuite(*agent_, scratch_, "ConcurrentCreateTest"), std::nullopt);
  Stop();
}

TEST_F(HostileClientTest, RandomBytesAndOversizedMessages) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(RunGrpcSuite(*agent_, scratch_, "HostileClientTest"), std::nullopt);
  Stop();
}

TEST_F(HostileClientTest, HalfOpenConnectionsAndNoDescriptorsLeft) {
#if defined(__SANITIZE_ADDRESS__)
  // UndefinedBehaviorSanitizer checks an object's dynamic type only after testing, through a
  // pipe of its own, that the vtable is readable: with every descriptor in use, each such
  // check fails as an "invalid vptr", whatever the object.
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
  ASSERT_NO_FATAL_FAILURE(Start({"/usr/bin/prlimit", "--nofile=300", "--"}));
  EXPECT_EQ(RunGrpcSuite(*agent_, scratch_, "ExhaustedDescriptorTest"), std::nullopt);
  Stop();
  // Both servers met the limit, and each retried after pauses rather than in a loop.
  size_t http = 0, grpc = 0;
  for (const std::string& msg : agent_->Messages()) {
    if (msg.starts_with("[HTTP] accept error: ")) ++http;
    if (msg.starts_with("[gRPC] accept error: ")) ++grpc;
  }
  EXPECT_GT(http, 0u) << agent_->Output();
  EXPECT_GT(grpc, 0u) << agent_->Output();
  EXPECT_LT(http + grpc, 100u) << agent_->Output();
}

TEST_F(HostileClientTest, AStreamWhosePeerReadsNothingStopsBeingRead) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(RunGrpcSuite(*agent_, scratch_, "PacedStreamTest"), std::nullopt);
  Stop();
}

TEST_F(HostileClientTest, ACallWhoseRequestNeverComesEndsAtTheDeadline) {
  agent_ = Agent::Start({"-conf", scratch_.WriteConfig({.timeout = "1s"})}, scratch_.systemctl());
  ASSERT_NE(agent_, nullptr);
  ASSERT_TRUE(agent_->WaitListening()) << agent_->Output();
  EXPECT_EQ(RunGrpcSuite(*agent_, scratch_, "RequestDeadlineTest"), std::nullopt);
  Stop();
}

TEST_F(HostileClientTest, MemoryGoesBackAfterABurstOfResetStreams) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks; malloc_trim has no heap to trim";
#endif
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(RunGrpcSuite(*agent_, scratch_, "ResetBurstTest"), std::nullopt);
  Stop();
}

// A VIP of megabytes, logged before anything checks it, and a path of megabytes, which the
// write's error names: no log line carries more than a few kilobytes of them, while the
// answer still names them whole.
TEST_F(HostileClientTest, LongValuesAreCutInTheLog) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string vip(4 << 20, '1');
  const std::string body = WorkedExampleRequest(scratch_.Path("ldirectord.cf"));
  std::string long_vip = body;
  long_vip.replace(long_vip.find("192.0.2.10"), 10, vip);
  HttpReply r =
      Curl("POST", agent_->HttpUrl("/ipvs/cluster"), long_vip, {"Content-Type: application/json"});
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("无效的VIP地址: " + vip + "\""), std::string::npos);
  const std::string path = scratch_.Path(std::string(1 << 20, 'p'));
  r = Curl("POST", agent_->HttpUrl("/ipvs/cluster"), WorkedExampleRequest(path),
           {"Content-Type: application/json"});
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find(path + ": file name too long"), std::string::npos);
  Stop();
  size_t longest = 0;
  for (const Line& line : agent_->Lines()) longest = std::max(longest, line.text.size());
  EXPECT_LT(longest, 4096u);
  const std::vector<std::string> messages = agent_->Messages();
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) {
                            return m.starts_with("Creating IPVS cluster: VIP=1111") &&
                                   m.find("bytes cut") != std::string::npos;
                          }),
            1);
}

}  // namespace
}  // namespace ravelin::e2e
