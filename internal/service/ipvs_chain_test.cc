// The service, the use case and the real repository together, with a fake "systemctl" that
// the repository's runner finds in the test's own bin/.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "internal/data/ipvs_repo.h"
#include "internal/data/testing/ldirectord_check.h"
#include "internal/service/ipvs_service.h"
#include "pkg/exec/testing/recording_runner.h"
#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/testutil/capture_logger.h"
#include "pkg/testutil/eventually.h"
#include "pkg/testutil/write_mode.h"

namespace ravelin::service {
namespace {

// Each test gets its own directory, logger and service, so files and messages from one test do not
// show up in another.
class IpvsChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(dir_.Join("bin").c_str(), 0755), 0);
    // Needs the execute bit to be run as a command. It prints nothing, which is why the expected
    // messages end with an empty output.
    testutil::WriteMode(dir_.Join("bin/systemctl"), "#!/bin/sh\nexit 0\n", 0755);
    auto data = data::NewData(logger_)->data;
    auto repo = data::NewIpvsRepo(
        data, logger_, std::make_shared<exec::testing::RecordingRunner>(dir_.Join("bin")),
        std::make_shared<fsys::OSFileSystem>());
    svc_ = NewIpvsService(biz::NewIpvsUsecase(repo, logger_));
  }

  // Declared first and so destroyed last, after the service that writes into it.
  fsys::testing::TempDir dir_;
  std::shared_ptr<testutil::CaptureLogger> logger_ = std::make_shared<testutil::CaptureLogger>();
  std::shared_ptr<IpvsService> svc_;
};

// The request leaves out the priority, the scheduler, the forwarding method and the real server's
// port. The file must show master, rr, gate and the service's own port 80 in their place.
TEST_F(IpvsChainTest, DefaultsReachTheFile) {
  ipvs::v1::CreateIpvsClusterRequest req;
  auto* c = req.mutable_cluster();
  c->set_vip("192.0.2.10");
  c->set_node_ip("198.51.100.21");
  // Despite its name the field takes the path of the file itself. The set-up makes no etc/, so the
  // create has to make it.
  c->set_ldirectord_config_dir(dir_.Join("etc/ldirectord.cf"));
  auto* s = c->add_services();
  s->set_port(80);
  s->add_real_servers()->set_ip("198.51.100.31");
  auto reply = svc_->CreateIpvsCluster(Context::Background(), req);
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();

  const std::string file = fsys::testing::ReadFile(dir_.Join("etc/ldirectord.cf"));
  EXPECT_NE(file.find("# VIP: 192.0.2.10 Priority: master Node: 198.51.100.21\n"),
            std::string::npos);
  EXPECT_NE(file.find("\tscheduler=rr\n"), std::string::npos);
  EXPECT_NE(file.find("\treal=198.51.100.31:80 gate\n"), std::string::npos);
  // The searches above pin single lines; this checks that the file as a whole is accepted.
  EXPECT_TRUE(data::testing::LdirectordAcceptsFile(dir_.Join("etc/ldirectord.cf")));
  // Both layers log the start of a create.
  EXPECT_EQ(logger_->Messages(),
            (std::vector<std::string>{
                "Creating IPVS cluster: VIP=192.0.2.10",
                "Creating IPVS cluster: VIP=192.0.2.10",
                "Generated ldirectord config: " + dir_.Join("etc/ldirectord.cf"),
                "Reloading ldirectord service",
                "Successfully reloaded ldirectord service, output: ",
                "Successfully created IPVS cluster configuration for 192.0.2.10",
            }));
}

TEST_F(IpvsChainTest, RefusedDefinitionWritesNothing) {
  ipvs::v1::CreateIpvsClusterRequest req;
  // Services and the node address are missing as well, yet the error expected below names just the
  // VIP.
  req.mutable_cluster()->set_ldirectord_config_dir(dir_.Join("ldirectord.cf"));
  auto reply = svc_->CreateIpvsCluster(Context::Background(), req);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().Text(), "invalid IPVS cluster configuration: VIP不能为空");
  // A result other than 0 from access with F_OK means here that the file was not created.
  EXPECT_NE(::access(dir_.Join("ldirectord.cf").c_str(), F_OK), 0);
  // A create that goes through logs this line twice, once in each layer. A single one shows that
  // the refusal came before the repository's turn.
  EXPECT_EQ(logger_->Messages(), std::vector<std::string>{"Creating IPVS cluster: VIP="});
}

// A definition that validation accepts, for tests to spoil in one place. The caller picks the
// file, so two creates can write to different ones.
ipvs::v1::CreateIpvsClusterRequest Create(const std::string& file) {
  ipvs::v1::CreateIpvsClusterRequest req;
  auto* c = req.mutable_cluster();
  c->set_vip("192.0.2.10");
  c->set_node_ip("198.51.100.21");
  c->set_ldirectord_config_dir(file);
  auto* s = c->add_services();
  s->set_port(80);
  s->add_real_servers()->set_ip("198.51.100.31");
  return req;
}

// What failed below stays recognisable above every layer's prefix: the validation sentinel,
// and the context's end that stopped the reload.
TEST_F(IpvsChainTest, FailuresAreStillWhatFailedBelow) {
  struct Case {
    const char* name;
    std::function<void(ipvs::v1::CreateIpvsClusterRequest&)> change;
    // A function rather than a context, so that the context is made when its case runs and not
    // when the table is built.
    std::function<Context()> context;
    std::string want;
    // Points at the sentinel that the returned error must still match after the layers have added
    // their prefixes.
    const Error* is;
  };
  auto background = [] { return Context::Background(); };
  const std::vector<Case> cases = {
      {"refused", [](auto& req) { req.mutable_cluster()->set_vip(""); }, background,
       "invalid IPVS cluster configuration: VIP不能为空", &biz::ErrIpvsClusterInvalid()},
      {"refused at a real server",
       [](auto& req) {
         // The indexes here count from 0 and the message counts from 1, so service 0 and real
         // server 0 are both reported as number 1.
         req.mutable_cluster()->mutable_services(0)->mutable_real_servers(0)->set_ip("x");
       },
       background,
       "invalid IPVS cluster configuration: 服务1配置错误: 真实服务器1配置错误: "
       "无效的真实服务器IP地址: x",
       &biz::ErrIpvsClusterInvalid()},
      {"cancelled before the reload", [](auto&) {},
       [] {
         // Cancelled before it is handed over, so the create starts with a context that has
         // already ended.
         auto [ctx, cancel] = WithCancel(Context::Background());
         cancel();
         return ctx;
       },
       "重新加载ldirectord服务失败: 执行systemctl reload失败: context canceled, 输出: ",
       &ErrCanceled()},
      {"deadline passed before the reload", [](auto&) {},
       [] {
         // A deadline one second in the past has run out at once, without any waiting in the test.
         return WithDeadline(Context::Background(), Clock::now() - std::chrono::seconds(1)).first;
       },
       "重新加载ldirectord服务失败: 执行systemctl reload失败: context deadline exceeded, 输出: ",
       &ErrDeadlineExceeded()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ipvs::v1::CreateIpvsClusterRequest req = Create(dir_.Join("ldirectord.cf"));
    c.change(req);
    auto reply = svc_->CreateIpvsCluster(c.context(), req);
    ASSERT_FALSE(reply.has_value());
    // The text pins the prefixes of the layers, and Is below pins the identity of the error
    // underneath them.
    EXPECT_EQ(reply.error().Text(), c.want);
    EXPECT_TRUE(reply.error().Is(*c.is));
  }
}

// A create whose deadline passes while another one's reload holds the lock fails with the
// deadline behind the repository's prefix.
TEST_F(IpvsChainTest, ALockWaitThatRunsOutIsADeadline) {
  // The script makes "started" to say that the reload is running, then polls for "go" every 50 ms.
  // The first create thus keeps the lock for as long as the test wants. The full path of sleep
  // makes the script independent of PATH.
  testutil::WriteMode(dir_.Join("bin/systemctl"),
                      "#!/bin/sh\n: > '" + dir_.Join("started") + "'\nwhile [ ! -e '" +
                          dir_.Join("go") + "' ]; do /bin/sleep 0.05; done\n",
                      0755);
  // Written by the holder thread and read here only after the join, so it needs no lock.
  std::optional<Result<ipvs::v1::CreateIpvsClusterReply>> first;
  std::thread holder([&] {
    first =
        svc_->CreateIpvsCluster(WithTimeout(Context::Background(), std::chrono::seconds(60)).first,
                                Create(dir_.Join("a.cf")));
  });
  // Once "started" exists the first create is inside its reload. Without this wait the second
  // create could get to the lock first.
  ASSERT_TRUE(
      testutil::Eventually([&] { return ::access(dir_.Join("started").c_str(), F_OK) == 0; }));
  // Short beside the holder's 60 seconds, so it is the second create that runs out of time.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  auto second = svc_->CreateIpvsCluster(ctx, Create(dir_.Join("b.cf")));
  cancel();
  // Comes after the second create has failed, so the lock was held throughout its wait, and before
  // the join, which would otherwise wait on a script that is still polling.
  testutil::WriteMode(dir_.Join("go"), "", 0644);
  holder.join();

  ASSERT_FALSE(second.has_value());
  // The prefix is that of taking the lock and not that of the reload command, which shows where
  // the time ran out.
  EXPECT_EQ(second.error().Text(), "获取ldirectord重新加载锁失败: context deadline exceeded");
  EXPECT_TRUE(second.error().Is(ErrDeadlineExceeded()));
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->has_value());
}

// The two reads treat an absence differently: a get of an unknown id is an error that names the
// id, while a list with nothing to show succeeds with no clusters and no page token.
TEST_F(IpvsChainTest, GetFailsAndListIsEmpty) {
  ipvs::v1::GetIpvsClusterRequest get;
  get.set_cluster_id("abc");
  auto got = svc_->GetIpvsCluster(Context::Background(), get);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "集群 abc 未找到");
  auto listed = svc_->ListIpvsClusters(Context::Background(), ipvs::v1::ListIpvsClustersRequest());
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->clusters_size(), 0);
  EXPECT_EQ(listed->next_page_token(), "");
}

}  // namespace
}  // namespace ravelin::service
