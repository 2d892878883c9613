#include "internal/service/ipvs_service.h"

#include <gtest/gtest.h>

#include <optional>

#include "pkg/testutil/capture_logger.h"

namespace ravelin::service {
namespace {

// Keeps a copy of what reaches it and answers with the configured results.
class FakeRepo final : public biz::IpvsRepo {
 public:
  Result<void> CreateIpvsCluster(const Context&, const biz::IpvsCluster& c) override {
    return Take("create", c);
  }
  Result<void> UpdateIpvsCluster(const Context&, const biz::IpvsCluster& c) override {
    return Take("update", c);
  }
  Result<void> ValidateIpvsCluster(const Context&, const biz::IpvsCluster& c) override {
    return Take("validate", c);
  }
  Result<std::shared_ptr<const biz::IpvsCluster>> GetIpvsCluster(const Context&,
                                                                 const std::string& id) override {
    calls.push_back("get " + id);
    if (fail) return Fail(*fail);
    return found;
  }
  Result<std::vector<std::shared_ptr<const biz::IpvsCluster>>> ListIpvsClusters(
      const Context&) override {
    calls.push_back("list");
    if (fail) return Fail(*fail);
    return listed;
  }
  Result<void> DeleteIpvsCluster(const Context&, const std::string&) override { return {}; }

  std::vector<std::string> calls;
  std::optional<biz::IpvsCluster> seen;
  std::optional<Error> fail;
  std::shared_ptr<const biz::IpvsCluster> found;
  std::vector<std::shared_ptr<const biz::IpvsCluster>> listed;

 private:
  Result<void> Take(const char* op, const biz::IpvsCluster& c) {
    calls.push_back(op);
    // The record's own fields are copied, but its services are shared pointers, so the copy refers
    // to the same service objects as the caller's record.
    seen = c;
    if (fail) return Fail(*fail);
    return {};
  }
};

// A valid request that leaves out the priority, the scheduler and the weight, so that defaults
// have to fill them. UDP and TUN are chosen to differ from the tcp-style and gate-style defaults a
// conversion might fall back on.
ipvs::v1::IpvsCluster Message(const std::string& vip) {
  ipvs::v1::IpvsCluster m;
  m.set_vip(vip);
  m.set_node_ip("198.51.100.21");
  m.set_peer_ip("198.51.100.22");
  m.set_ldirectord_config_dir("/tmp/x.cf");
  auto* s = m.add_services();
  s->set_port(53);
  s->set_protocol(ipvs::v1::UDP);
  auto* r = s->add_real_servers();
  r->set_ip("198.51.100.33");
  r->set_forward_mode(ipvs::v1::TUN);
  return m;
}

std::shared_ptr<biz::IpvsCluster> Record(const std::string& vip) {
  auto c = std::make_shared<biz::IpvsCluster>();
  c->VIP = vip;
  c->Priority = "backup";
  biz::VirtualService s;
  s.Port = 80;
  s.Protocol = "udp";
  s.Scheduler = "wlc";
  s.RealServers = {biz::RealServer{"198.51.100.31", 3, "masq"}};
  c->Services = {s};
  return c;
}

class IpvsServiceTest : public ::testing::Test {
 protected:
  // The repository and logger are created first because the service is built from them; this
  // relies on the order in which the members are declared below.
  IpvsServiceTest()
      : repo_(std::make_shared<FakeRepo>()),
        logger_(std::make_shared<testutil::CaptureLogger>()),
        svc_(NewIpvsService(biz::NewIpvsUsecase(repo_, logger_))) {}

  std::shared_ptr<FakeRepo> repo_;
  std::shared_ptr<testutil::CaptureLogger> logger_;
  std::shared_ptr<IpvsService> svc_;
  Context ctx_ = Context::Background();
};

TEST_F(IpvsServiceTest, CreateAndUpdateConvertValidateAndAnswerEmpty) {
  ipvs::v1::CreateIpvsClusterRequest create;
  *create.mutable_cluster() = Message("192.0.2.10");
  auto created = svc_->CreateIpvsCluster(ctx_, create);
  ASSERT_TRUE(created.has_value()) << created.error().Text();
  EXPECT_EQ(created->ByteSizeLong(), 0u);
  ASSERT_TRUE(repo_->seen.has_value());
  const biz::IpvsCluster& seen = *repo_->seen;
  EXPECT_EQ(seen.VIP, "192.0.2.10");
  EXPECT_EQ(seen.PeerIP, "198.51.100.22");
  EXPECT_EQ(seen.LdirectordConfigDir, "/tmp/x.cf");
  EXPECT_EQ(seen.Priority, "master");
  EXPECT_EQ(seen.Services[0].Protocol, "udp");
  EXPECT_EQ(seen.Services[0].Scheduler, "rr");
  EXPECT_EQ(seen.Services[0].RealServers[0].Weight, 1u);
  EXPECT_EQ(seen.Services[0].RealServers[0].ForwardMode, "ipip");

  ipvs::v1::UpdateIpvsClusterRequest update;
  *update.mutable_cluster() = Message("2001:db8::10");
  auto updated = svc_->UpdateIpvsCluster(ctx_, update);
  ASSERT_TRUE(updated.has_value()) << updated.error().Text();
  EXPECT_EQ(updated->ByteSizeLong(), 0u);
  EXPECT_EQ(repo_->seen->VIP, "2001:db8::10");
  EXPECT_EQ(repo_->calls, (std::vector<std::string>{"create", "update"}));
}

// validate_only reaches the repository's check with the converted, completed record, and
// answers as the operation would; a refusal is the operation's.
TEST_F(IpvsServiceTest, ValidateOnlyChecksAndAppliesNothing) {
  ipvs::v1::CreateIpvsClusterRequest create;
  *create.mutable_cluster() = Message("192.0.2.10");
  create.mutable_cluster()->mutable_services(0)->mutable_health_check()->set_check_type("ping");
  create.set_validate_only(true);
  auto created = svc_->CreateIpvsCluster(ctx_, create);
  ASSERT_TRUE(created.has_value()) << created.error().Text();
  EXPECT_EQ(created->ByteSizeLong(), 0u);
  ASSERT_TRUE(repo_->seen.has_value());
  EXPECT_EQ(repo_->seen->LdirectordConfigDir, "/tmp/x.cf");
  EXPECT_EQ(repo_->seen->Services[0].Scheduler, "rr");
  ASSERT_TRUE(repo_->seen->Services[0].HealthCheck.has_value());
  EXPECT_EQ(repo_->seen->Services[0].HealthCheck->CheckType, "ping");

  ipvs::v1::UpdateIpvsClusterRequest update;
  *update.mutable_cluster() = Message("2001:db8::10");
  update.set_validate_only(true);
  auto updated = svc_->UpdateIpvsCluster(ctx_, update);
  ASSERT_TRUE(updated.has_value()) << updated.error().Text();
  EXPECT_EQ(updated->ByteSizeLong(), 0u);
  EXPECT_EQ(repo_->seen->VIP, "2001:db8::10");
  EXPECT_EQ(repo_->calls, (std::vector<std::string>{"validate", "validate"}));

  ipvs::v1::CreateIpvsClusterRequest absent;
  absent.set_validate_only(true);
  auto refused = svc_->CreateIpvsCluster(ctx_, absent);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "invalid IPVS cluster configuration: VIP不能为空");
  EXPECT_EQ(repo_->calls.size(), 2u);
}

// A request without a cluster becomes an empty record, and the empty VIP is what gets it refused,
// for update as well as for create.
TEST_F(IpvsServiceTest, AbsentClusterIsRefusedForItsEmptyVIP) {
  auto created = svc_->CreateIpvsCluster(ctx_, ipvs::v1::CreateIpvsClusterRequest());
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().Text(), "invalid IPVS cluster configuration: VIP不能为空");
  // The text has detail added after the general message, yet the error still matches the general
  // one.
  EXPECT_TRUE(created.error().Is(biz::ErrIpvsClusterInvalid()));
  auto updated = svc_->UpdateIpvsCluster(ctx_, ipvs::v1::UpdateIpvsClusterRequest());
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(updated.error().Text(), "invalid IPVS cluster configuration: VIP不能为空");
  // Validation stops both requests before the repository, although the log shows that both were
  // announced.
  EXPECT_TRUE(repo_->calls.empty());
  EXPECT_EQ(logger_->Messages(), (std::vector<std::string>{"Creating IPVS cluster: VIP=",
                                                           "Updating IPVS cluster: VIP="}));
}

TEST_F(IpvsServiceTest, RepositoryErrorsReachTheCallerUnchanged) {
  const Error err("重新加载ldirectord服务失败: 执行systemctl reload失败: exit status 1, 输出: x\n");
  // Stays set for the rest of the test, so the create, update, get and list below all meet the
  // same error.
  repo_->fail = err;
  ipvs::v1::CreateIpvsClusterRequest create;
  *create.mutable_cluster() = Message("192.0.2.10");
  auto created = svc_->CreateIpvsCluster(ctx_, create);
  ASSERT_FALSE(created.has_value());
  EXPECT_TRUE(created.error().Is(err));
  ipvs::v1::UpdateIpvsClusterRequest update;
  *update.mutable_cluster() = Message("192.0.2.10");
  auto updated = svc_->UpdateIpvsCluster(ctx_, update);
  ASSERT_FALSE(updated.has_value());
  EXPECT_TRUE(updated.error().Is(err));
  ipvs::v1::GetIpvsClusterRequest get;
  get.set_cluster_id("abc");
  auto got = svc_->GetIpvsCluster(ctx_, get);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(err));
  auto listed = svc_->ListIpvsClusters(ctx_, ipvs::v1::ListIpvsClustersRequest());
  ASSERT_FALSE(listed.has_value());
  EXPECT_TRUE(listed.error().Is(err));
}

// Checks the way back from record to message, including the names that become enum values: "udp"
// gives UDP and "masq" gives MASQ.
TEST_F(IpvsServiceTest, GetConvertsTheRecord) {
  repo_->found = Record("192.0.2.10");
  ipvs::v1::GetIpvsClusterRequest req;
  req.set_cluster_id("abc");
  auto got = svc_->GetIpvsCluster(ctx_, req);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  // The id reaches the repository exactly as it was sent.
  EXPECT_EQ(repo_->calls, std::vector<std::string>{"get abc"});
  ASSERT_TRUE(got->has_cluster());
  EXPECT_EQ(got->cluster().vip(), "192.0.2.10");
  EXPECT_EQ(got->cluster().priority(), "backup");
  ASSERT_EQ(got->cluster().services_size(), 1);
  EXPECT_EQ(got->cluster().services(0).protocol(), ipvs::v1::UDP);
  EXPECT_EQ(got->cluster().services(0).scheduler(), "wlc");
  EXPECT_EQ(got->cluster().services(0).real_servers(0).forward_mode(), ipvs::v1::MASQ);
  EXPECT_EQ(got->cluster().services(0).real_servers(0).weight(), 3u);
}

TEST_F(IpvsServiceTest, ListConvertsInOrderAndIgnoresPaging) {
  // The two records differ only in their VIP, which is enough to reveal a changed order.
  repo_->listed = {Record("192.0.2.10"), Record("192.0.2.20")};
  ipvs::v1::ListIpvsClustersRequest paged;
  paged.set_page_size(1);
  paged.set_page_token("next");
  auto with_paging = svc_->ListIpvsClusters(ctx_, paged);
  auto without = svc_->ListIpvsClusters(ctx_, ipvs::v1::ListIpvsClustersRequest());
  ASSERT_TRUE(with_paging.has_value());
  ASSERT_TRUE(without.has_value());
  // A page size of 1 would cut the list to one cluster if it were honoured; equal bytes show that
  // both replies carry the same two.
  EXPECT_EQ(with_paging->SerializeAsString(), without->SerializeAsString());
  ASSERT_EQ(without->clusters_size(), 2);
  EXPECT_EQ(without->clusters(0).vip(), "192.0.2.10");
  EXPECT_EQ(without->clusters(1).vip(), "192.0.2.20");
  EXPECT_EQ(without->next_page_token(), "");

  repo_->listed.clear();
  auto empty = svc_->ListIpvsClusters(ctx_, paged);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->clusters_size(), 0);
  // An empty list is a success with nothing set, not even a page token.
  EXPECT_EQ(empty->ByteSizeLong(), 0u);
}

}  // namespace
}  // namespace ravelin::service
