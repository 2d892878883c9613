// Health checks per service through the running agent, over both transports: a create with
// health_check fields writes the lines of each service's own check (testdata/health_check.cf,
// which the real ldirectord reads), and a check validation refuses changes no file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "internal/data/testing/ldirectord_check.h"
#include "pkg/fsys/testing/temp_dir.h"
#include "tests/e2e/harness.h"

namespace ravelin::e2e {
namespace {

using fsys::testing::ReadFile;
using ::testing::ElementsAre;

const std::string kHealthCheckFile = kSourceDir + "/tests/e2e/testdata/health_check.cf";

// The cluster of testdata/health_check.cf, with a peer VIP: a full HTTPS check, a DNS check
// keeping the built-in type (in the JSON names, the port as a string), a connect check that
// keeps the built-in port, and no check at all, whose request is not written.
std::string HealthCheckRequest(const std::string& file) {
  return R"({"cluster":{"vip":"192.0.2.10","peer_vip":"192.0.2.11","node_ip":"198.51.100.21",)"
         R"("services":[{"port":443,"protocol":"TCP","scheduler":"wrr","real_servers":[)"
         R"({"ip":"198.51.100.31"},{"ip":"198.51.100.32","weight":5}],)"
         R"("health_check":{"check_type":"negotiate","check_port":8443,"service":"https",)"
         R"("request":"/healthz","receive":"^ok$","virtual_host":"www.example.com"}},)"
         R"({"port":53,"protocol":"UDP","real_servers":[{"ip":"198.51.100.33","forward_mode":"TUN"}],)"
         R"("healthCheck":{"checkPort":"53","service":"dns","request":"www.example.com",)"
         R"("receive":"192.0.2.80"}},)"
         R"({"port":3306,"protocol":"TCP","real_servers":[{"ip":"198.51.100.34"}],)"
         R"("health_check":{"check_type":"connect"}},)"
         R"({"port":8080,"protocol":"TCP","real_servers":[{"ip":"198.51.100.35"}],)"
         R"("health_check":{"check_type":"off","request":"/ignored"}}],)"
         R"("ldirectord_config_dir":")" +
         file + R"("}})";
}

class HealthCheckTest : public RunningAgentTest {};

TEST_F(HealthCheckTest, OverHttpEachServiceGetsItsOwnCheck) {
  const std::string file = scratch_.Path("http/ldirectord.cf");
  for (const char* method : {"POST", "PUT"}) {
    HttpReply r = Send(method, HealthCheckRequest(file));
    EXPECT_EQ(r.status, 200) << method << "\n" << Describe(r);
    EXPECT_EQ(r.body, "{}");
    EXPECT_EQ(ReadFile(file), ReadFile(kHealthCheckFile)) << method;
  }
  EXPECT_TRUE(data::testing::LdirectordAcceptsFile(file));
  EXPECT_THAT(scratch_.systemctl().Calls(),
              ElementsAre("reload ldirectord.service", "reload ldirectord.service"));
}

TEST_F(HealthCheckTest, OverHttpARefusedCheckChangesNoFile) {
  const std::string file = scratch_.Path("refused/ldirectord.cf");
  std::string body = HealthCheckRequest(file);
  const std::string wanted = R"("request":"/healthz")";
  body.replace(body.find(wanted), wanted.size(), R"("request":"/a\"\nvirtual=10.0.0.1:22")");
  const std::string message =
      "invalid IPVS cluster configuration: 服务1配置错误: 健康检查配置错误: 无效的检查请求: "
      R"("/a\"\nvirtual=10.0.0.1:22"，不能包含控制字符、双引号或#)";
  for (const char* method : {"POST", "PUT"}) {
    HttpReply r = Send(method, body);
    EXPECT_EQ(r.status, 500) << method << "\n" << Describe(r);
    EXPECT_EQ(r.body, R"({"code":500,"reason":"","message":")" + JsonEscaped(message) +
                          R"(","metadata":{}})");
  }
  EXPECT_NE(::access(scratch_.Path("refused").c_str(), F_OK), 0);
  EXPECT_TRUE(scratch_.systemctl().Calls().empty());
}

// The suite writes grpc-health/ldirectord.cf, which must be the same file.
TEST_F(HealthCheckTest, OverGrpc) {
  EXPECT_EQ(RunGrpcSuite(*agent_, scratch_, "HealthCheckTest"), std::nullopt);
  EXPECT_TRUE(data::testing::LdirectordAcceptsFile(scratch_.Path("grpc-health/ldirectord.cf")));
}

}  // namespace
}  // namespace ravelin::e2e
