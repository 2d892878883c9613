#include "internal/data/ipvs_repo.h"

#include <fmt/format.h>

#include "internal/data/ldirectord_config.h"

namespace ravelin::data {

ipvsRepo::ipvsRepo(std::shared_ptr<Data> data, std::shared_ptr<log::Logger> logger,
                   std::shared_ptr<const exec::Runner> runner, std::shared_ptr<fsys::FileSystem> fs)
    : data_(std::move(data)),
      log_(std::move(logger)),
      runner_(std::move(runner)),
      fs_(std::move(fs)) {}

std::shared_ptr<biz::IpvsRepo> NewIpvsRepo(std::shared_ptr<Data> data,
                                           std::shared_ptr<log::Logger> logger,
                                           std::shared_ptr<const exec::Runner> runner,
                                           std::shared_ptr<fsys::FileSystem> fs) {
  return std::make_shared<ipvsRepo>(std::move(data), std::move(logger), std::move(runner),
                                    std::move(fs));
}

Result<void> ipvsRepo::CreateIpvsCluster(const Context& ctx, const biz::IpvsCluster& cluster) {
  log::Helper log = log_.WithContext(ctx);
  log.Infof("Creating IPVS cluster: VIP={}", cluster.VIP);
  if (auto ok = apply(ctx, cluster); !ok) return ok;
  log.Infof("Successfully created IPVS cluster configuration for {}", cluster.VIP);
  return {};
}

Result<void> ipvsRepo::UpdateIpvsCluster(const Context& ctx, const biz::IpvsCluster& cluster) {
  log::Helper log = log_.WithContext(ctx);
  log.Infof("Updating IPVS cluster: VIP={}", cluster.VIP);
  if (auto ok = apply(ctx, cluster); !ok) return ok;
  log.Infof("Successfully updated IPVS cluster configuration for {}", cluster.VIP);
  return {};
}

Result<void> ipvsRepo::apply(const Context& ctx, const biz::IpvsCluster& cluster) {
  log::Helper log = log_.WithContext(ctx);
  Result<ReloadLock::Held> held = lock_.Acquire(ctx);
  if (!held) {
    log.Errorf("Failed to acquire ldirectord reload lock: {}", held.error().Text());
    return Fail(held.error().Prefixed("获取ldirectord重新加载锁失败: "));
  }
  if (auto ok = GenerateLdirectordConfig(ctx, cluster, log_, *fs_); !ok) {
    log.Errorf("Failed to generate ldirectord config: {}", ok.error().Text());
    return Fail(ok.error().Prefixed("生成ldirectord配置失败: "));
  }
  if (auto ok = reloadLdirectordService(ctx); !ok) {
    log.Errorf("Failed to reload ldirectord service: {}", ok.error().Text());
    return Fail(ok.error().Prefixed("重新加载ldirectord服务失败: "));
  }
  return {};
}

Result<void> ipvsRepo::reloadLdirectordService(const Context& ctx) {
  log::Helper log = log_.WithContext(ctx);
  log.Info("Reloading ldirectord service");
  Result<std::string> systemctl = runner_->LookPath("systemctl");
  if (!systemctl) return Fail(systemctl.error().Prefixed("找不到systemctl命令: "));
  exec::Output out = runner_->CombinedOutput(ctx, *systemctl, {"reload", "ldirectord.service"});
  if (out.error) {
    log.Errorf("Failed to reload ldirectord service, output: {}", out.combined);
    return Fail(Error(fmt::format("执行systemctl reload失败: {}, 输出: {}", out.error->Text(),
                                  out.combined))
                    .CausedBy(*out.error));
  }
  log.Infof("Successfully reloaded ldirectord service, output: {}", out.combined);
  return {};
}

Result<std::shared_ptr<biz::IpvsCluster>> ipvsRepo::GetIpvsCluster(const Context& ctx,
                                                                   const std::string& id) {
  log_.WithContext(ctx).Infof("Getting IPVS cluster: VIP={}", id);
  return Fail(fmt::format("集群 {} 未找到", id));
}

Result<std::vector<std::shared_ptr<biz::IpvsCluster>>> ipvsRepo::ListIpvsClusters(
    const Context& ctx) {
  log_.WithContext(ctx).Info("Listing IPVS clusters");
  return std::vector<std::shared_ptr<biz::IpvsCluster>>();
}

Result<void> ipvsRepo::DeleteIpvsCluster(const Context& ctx, const std::string& id) {
  log_.WithContext(ctx).Infof("Deleting IPVS cluster: VIP={}", id);
  return Fail("删除功能暂未实现");
}

}  // namespace ravelin::data
