// The agent with data.state_dir and data.ldirectord.rollback_on_reload_failure, over both
// transports: what was applied is answered by get and list, also after a restart, and a
// failed reload puts the previous file back, which the real ldirectord accepts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/data/testing/ldirectord_check.h"
#include "pkg/fsys/testing/temp_dir.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/worked_example.h"

namespace ravelin::e2e {
namespace {

using fsys::testing::ListDir;
using fsys::testing::ReadFile;
using ::testing::ElementsAre;

class StateRollbackTest : public ::testing::Test {
 protected:
  // Starts an agent with `data` as its data section.
  std::unique_ptr<Agent> Start(const std::string& data) {
    const std::string conf = scratch_.WriteConfig({});
    scratch_.Write("conf/data.yaml", "data:\n" + data);
    auto agent = Agent::Start({"-conf", conf}, scratch_.systemctl());
    if (agent != nullptr && !agent->WaitListening()) {
      ADD_FAILURE() << agent->Output();
      return nullptr;
    }
    return agent;
  }
  void Stop(Agent& agent) {
    ASSERT_TRUE(agent.Signal(SIGTERM));
    EXPECT_EQ(agent.Wait().code, 0) << agent.Output();
  }
  std::string State() const { return scratch_.Path("state"); }

  Scratch scratch_;
};

TEST_F(StateRollbackTest, AppliedDefinitionsAreAnsweredAlsoAfterARestart) {
  const std::string data = "  state_dir: " + State() + "\n";
  auto agent = Start(data);
  ASSERT_NE(agent, nullptr);
  EXPECT_EQ(RunGrpcSuite(*agent, scratch_, "StateTest.test_apply"), std::nullopt);
  Stop(*agent);
  EXPECT_THAT(ListDir(State()), ElementsAre("192.0.2.10.json", "2001_db8__10.json"));

  // A file spoilt while the agent was down is reported, and the others are answered.
  const std::string spoilt = State() + "/192.0.2.12.json";
  fsys::testing::WriteFile(spoilt, "{\"vip\": ");
  agent = Start(data);
  ASSERT_NE(agent, nullptr);
  EXPECT_TRUE(agent->WaitFor([&](const Line& line) {
    return line.text.starts_with("WARN") &&
           line.msg.starts_with("Failed to read IPVS cluster state: " + spoilt + ": ");
  })) << agent->Output();
  EXPECT_EQ(RunGrpcSuite(*agent, scratch_, "StateTest.test_read_back"), std::nullopt);
  Stop(*agent);
}

TEST_F(StateRollbackTest, FailedReloadPutsThePreviousFileBack) {
  auto agent = Start("  ldirectord:\n    rollback_on_reload_failure: true\n");
  ASSERT_NE(agent, nullptr);
  FakeSystemctl& systemctl = scratch_.systemctl();
  const std::string file = scratch_.Path("rollback-http/ldirectord.cf");
  HttpReply r = Curl("POST", agent->HttpUrl("/ipvs/cluster"), WorkedExampleRequest(file),
                     {"Content-Type: application/json"});
  ASSERT_EQ(r.status, 200) << Describe(r);

  systemctl.ExitWith(1, "Job failed.\n");
  systemctl.Watch(file);
  const std::string failed =
      "重新加载ldirectord服务失败: 执行systemctl reload失败: exit status 1, 输出: Job failed.\n";
  r = Curl("PUT", agent->HttpUrl("/ipvs/cluster"), WorkedExampleWithPeerRequest(file),
           {"Content-Type: application/json"});
  EXPECT_EQ(r.status, 500) << Describe(r);
  EXPECT_EQ(r.body, R"({"code":500,"reason":"","message":")" +
                        JsonEscaped(failed + "; 已恢复先前的配置文件; 再次" + failed) +
                        R"(","metadata":{}})");
  // The first reload saw the new file, the second the one put back.
  EXPECT_THAT(systemctl.Seen(), ::testing::UnorderedElementsAre(ReadFile(kWorkedExamplePeerFile),
                                                                ReadFile(kWorkedExampleFile)));
  EXPECT_EQ(ReadFile(file), ReadFile(kWorkedExampleFile));
  EXPECT_TRUE(data::testing::LdirectordAcceptsFile(file));
  EXPECT_EQ(agent->WaitForMessages({"Put the ldirectord config back as it was before: " + file}),
            std::nullopt)
      << agent->Output();

  // No file before: the new one goes again.
  const std::string fresh = scratch_.Path("rollback-http/fresh.cf");
  r = Curl("POST", agent->HttpUrl("/ipvs/cluster"), WorkedExampleRequest(fresh),
           {"Content-Type: application/json"});
  EXPECT_EQ(r.status, 500) << Describe(r);
  EXPECT_NE(r.body.find(JsonEscaped(failed + "; 先前没有配置文件，已删除新的配置文件; 再次")),
            std::string::npos)
      << r.body;
  EXPECT_NE(::access(fresh.c_str(), F_OK), 0);

  systemctl.ExitWith(0, "");
  EXPECT_EQ(RunGrpcSuite(*agent, scratch_, "RollbackTest"), std::nullopt);
  EXPECT_TRUE(data::testing::LdirectordAcceptsFile(scratch_.Path("rollback-grpc/ldirectord.cf")));
  Stop(*agent);
}

}  // namespace
}  // namespace ravelin::e2e
