// The service, the use case and the real repository together, with a fake "systemctl".

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "internal/data/ipvs_repo.h"
#include "internal/data/testing/ldirectord_check.h"
#include "internal/service/ipvs_service.h"
#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/testutil/capture_logger.h"
#include "pkg/testutil/write_mode.h"

namespace ravelin::service {
namespace {

// Builds the whole chain afresh for each test and points PATH at a temporary directory holding the
// fake command. PATH belongs to the whole process, so it has to be put back before other tests
// run.
class IpvsChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(dir_.Join("bin").c_str(), 0755), 0);
    // The interpreter is given by its full path, so the script runs even though PATH no longer
    // lists the system directories. It prints nothing and exits with 0, which is why the success
    // line in the log ends right after "output: ".
    testutil::WriteMode(dir_.Join("bin/systemctl"), "#!/bin/sh\nexit 0\n", 0755);
    const char* path = std::getenv("PATH");
    // Copied into a string before setenv, which may invalidate the pointer from getenv; a null
    // pointer cannot be assigned to a string.
    saved_path_ = path != nullptr ? path : "";
    ::setenv("PATH", dir_.Join("bin").c_str(), 1);
    auto data = data::NewData(logger_)->data;
    svc_ = NewIpvsService(biz::NewIpvsUsecase(data::NewIpvsRepo(data, logger_), logger_));
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  fsys::testing::TempDir dir_;
  std::shared_ptr<testutil::CaptureLogger> logger_ = std::make_shared<testutil::CaptureLogger>();
  std::shared_ptr<IpvsService> svc_;
  std::string saved_path_;
};

// The request leaves out the priority, the scheduler and the forwarding mode. They appear in the
// file as master, rr and gate, so defaults set in the record do reach the written text.
TEST_F(IpvsChainTest, DefaultsReachTheFile) {
  ipvs::v1::CreateIpvsClusterRequest req;
  auto* c = req.mutable_cluster();
  c->set_vip("192.0.2.10");
  c->set_node_ip("198.51.100.21");
  // Despite the field's name this is the path of a file. The test does not create the etc
  // directory, so the write succeeds only if the chain makes it.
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
  // The real server has an address but no port of its own: the 80 comes from its virtual service.
  EXPECT_NE(file.find("\treal=198.51.100.31:80 gate\n"), std::string::npos);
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

// The cluster is present but has no VIP, so the create stops at validation. The single log line
// confirms this, as a create that reaches the repository logs the same text twice.
TEST_F(IpvsChainTest, RefusedDefinitionWritesNothing) {
  ipvs::v1::CreateIpvsClusterRequest req;
  req.mutable_cluster()->set_ldirectord_config_dir(dir_.Join("ldirectord.cf"));
  auto reply = svc_->CreateIpvsCluster(Context::Background(), req);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().Text(), "invalid IPVS cluster configuration: VIP不能为空");
  // A non-zero result means that no file can be found at the path.
  EXPECT_NE(::access(dir_.Join("ldirectord.cf").c_str(), F_OK), 0);
  EXPECT_EQ(logger_->Messages(), std::vector<std::string>{"Creating IPVS cluster: VIP="});
}

// With the real repository a lookup of "abc" is an error, while a listing succeeds with no
// clusters.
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
