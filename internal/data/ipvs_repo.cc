#include "internal/data/ipvs_repo.h"

#include <fmt/format.h>

#include "internal/data/ldirectord_config.h"

namespace ravelin::data {

ipvsRepo::ipvsRepo(std::shared_ptr<Data> data, std::shared_ptr<log::Logger> logger,
                   std::shared_ptr<const exec::Runner> runner, LdirectordOptions options)
    : data_(std::move(data)),
      log_(std::move(logger)),
      runner_(std::move(runner)),
      options_(std::move(options)) {}

std::shared_ptr<biz::IpvsRepo> NewIpvsRepo(std::shared_ptr<Data> data,
                                           std::shared_ptr<log::Logger> logger,
                                           LdirectordOptions options) {
  return NewIpvsRepo(std::move(data), std::move(logger), exec::NewRunner(), std::move(options));
}

std::shared_ptr<biz::IpvsRepo> NewIpvsRepo(std::shared_ptr<Data> data,
                                           std::shared_ptr<log::Logger> logger,
                                           std::shared_ptr<const exec::Runner> runner,
                                           LdirectordOptions options) {
  return std::make_shared<ipvsRepo>(std::move(data), std::move(logger), std::move(runner),
                                    std::move(options));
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
    return Fail(fmt::format("获取ldirectord重新加载锁失败: {}", held.error().Text()));
  }
  const fsys::AllowedPaths* allowed = options_.allowed_paths ? &*options_.allowed_paths : nullptr;
  if (auto ok = GenerateLdirectordConfig(ctx, cluster, log_, fsys::OS(), allowed); !ok) {
    log.Errorf("Failed to generate ldirectord config: {}", ok.error().Text());
    return Fail(fmt::format("生成ldirectord配置失败: {}", ok.error().Text()));
  }
  if (auto ok = reloadLdirectordService(ctx); !ok) {
    log.Errorf("Failed to reload ldirectord service: {}", ok.error().Text());
    return Fail(fmt::format("重新加载ldirectord服务失败: {}", ok.error().Text()));
  }
  return {};
}

Result<void> ipvsRepo::reloadLdirectordService(const Context& ctx) {
  log::Helper log = log_.WithContext(ctx);
  log.Info("Reloading ldirectord service");
  Result<std::string> systemctl = runner_->LookPath("systemctl");
  if (!systemctl) return Fail(fmt::format("找不到systemctl命令: {}", systemctl.error().Text()));
  exec::Output out = runner_->CombinedOutput(ctx, *systemctl, {"reload", "ldirectord.service"});
  if (out.error) {
    log.Errorf("Failed to reload ldirectord service, output: {}", out.combined);
    return Fail(
        fmt::format("执行systemctl reload失败: {}, 输出: {}", out.error->Text(), out.combined));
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
