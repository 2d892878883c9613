// validate_only through the running agent, over both transports: a create or an update that
// asks only to validate answers {} and writes, locks and reloads nothing, and a refused
// definition gets exactly the answer a create gives it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "pkg/fsys/testing/temp_dir.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/worked_example.h"

namespace ravelin::e2e {
namespace {

using fsys::testing::ReadFile;

// `request` (a body that ends with the cluster's closing brace and its own) with
// `"KEY":true` after the cluster.
std::string ValidateOnly(const std::string& request, const std::string& key = "validate_only") {
  return request.substr(0, request.size() - 1) + ",\"" + key + "\":true}";
}

class ValidateOnlyTest : public RunningAgentTest {};

TEST_F(ValidateOnlyTest, OverHttpNothingIsWrittenOrReloaded) {
  const std::string fresh = scratch_.Path("fresh/ldirectord.cf");
  const std::string file = scratch_.Path("ldirectord.cf");
  scratch_.Write("ldirectord.cf", "the file in place\n");
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  struct Case {
    const char* method;
    std::string body;
  };
  const Case cases[] = {
      {"POST", ValidateOnly(WorkedExampleRequest(fresh))},
      {"PUT", ValidateOnly(WorkedExampleWithPeerRequest(fresh), "validateOnly")},
      {"POST", ValidateOnly(WorkedExampleWithPeerRequest(file))},
      {"PUT", ValidateOnly(WorkedExampleRequest(file), "validateOnly")},
  };
  for (const Case& c : cases) {
    HttpReply r = Send(c.method, c.body);
    EXPECT_EQ(r.status, 200) << c.body << "\n" << Describe(r);
    EXPECT_EQ(r.body, "{}");
  }
  EXPECT_NE(::access(scratch_.Path("fresh").c_str(), F_OK), 0);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(ReadFile(file), "the file in place\n");
  EXPECT_TRUE(scratch_.systemctl().Calls().empty());
  EXPECT_EQ(agent_->WaitForMessages({"Validating IPVS cluster: VIP=192.0.2.10",
                                     "Validated ldirectord config: " + fresh,
                                     "Validated ldirectord config: " + file}),
            std::nullopt)
      << agent_->Output();
  for (const std::string& msg : agent_->Messages()) {
    EXPECT_FALSE(msg.starts_with("Creating IPVS cluster") || msg.starts_with("Reloading")) << msg;
  }
}

// Refused by validation, by the renderer, and in a health check: validate_only answers what
// the create answers, byte for byte.
TEST_F(ValidateOnlyTest, OverHttpARefusalIsTheCreatesAnswer) {
  const std::string file = scratch_.Path("refused/ldirectord.cf");
  std::string bad_scheduler = WorkedExampleRequest(file);
  bad_scheduler.replace(bad_scheduler.find("\"wrr\""), 5, "\"sed\"");
  std::string peer_is_vip = WorkedExampleRequest(file);
  peer_is_vip.replace(peer_is_vip.find("\"priority\""), 0, "\"peer_vip\":\"192.0.2.10\",");
  std::string bad_check = WorkedExampleRequest(file);
  bad_check.replace(bad_check.find("\"real_servers\""), 0,
                    R"("health_check":{"check_type":"external"},)");
  for (const std::string& body : {bad_scheduler, peer_is_vip, bad_check}) {
    for (const char* method : {"POST", "PUT"}) {
      HttpReply checked = Send(method, ValidateOnly(body));
      HttpReply applied = Send(method, body);
      EXPECT_EQ(checked.status, 500) << body << "\n" << Describe(checked);
      EXPECT_EQ(checked.status, applied.status) << body;
      EXPECT_EQ(checked.body, applied.body) << body;
      EXPECT_THAT(checked.body, ::testing::HasSubstr("\"message\":\"")) << body;
    }
  }
  EXPECT_NE(::access(scratch_.Path("refused").c_str(), F_OK), 0);
  EXPECT_TRUE(scratch_.systemctl().Calls().empty());
}

TEST_F(ValidateOnlyTest, OverGrpc) {
  EXPECT_EQ(RunGrpcSuite(*agent_, scratch_, "ValidateOnlyTest"), std::nullopt);
  EXPECT_TRUE(scratch_.systemctl().Calls().empty());
}

}  // namespace
}  // namespace ravelin::e2e
