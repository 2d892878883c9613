#include "internal/biz/ipvs_usecase.h"

namespace ravelin::biz {

IpvsUsecase::IpvsUsecase(std::shared_ptr<IpvsRepo> repo, std::shared_ptr<log::Logger> logger,
                         Limits limits)
    : repo_(std::move(repo)), log_(std::move(logger)), limits_(limits) {}

std::shared_ptr<IpvsUsecase> NewIpvsUsecase(std::shared_ptr<IpvsRepo> repo,
                                            std::shared_ptr<log::Logger> logger, Limits limits) {
  return std::make_shared<IpvsUsecase>(std::move(repo), std::move(logger), limits);
}

Result<void> IpvsUsecase::validate(IpvsCluster& cluster) const {
  if (auto ok = validateLimits(cluster, limits_); !ok) return ok;
  return validateCluster(cluster);
}

Result<std::string> IpvsUsecase::CreateIpvsCluster(const Context& ctx, IpvsCluster& cluster) const {
  log_.WithContext(ctx).Infof("Creating IPVS cluster: VIP={}", cluster.VIP);
  if (auto ok = validate(cluster); !ok) return Fail(ok.error());
  if (auto ok = repo_->CreateIpvsCluster(ctx, cluster); !ok) return Fail(ok.error());
  return std::string();
}

Result<void> IpvsUsecase::UpdateIpvsCluster(const Context& ctx, IpvsCluster& cluster) const {
  log_.WithContext(ctx).Infof("Updating IPVS cluster: VIP={}", cluster.VIP);
  if (auto ok = validate(cluster); !ok) return ok;
  return repo_->UpdateIpvsCluster(ctx, cluster);
}

Result<std::shared_ptr<IpvsCluster>> IpvsUsecase::GetIpvsCluster(const Context& ctx,
                                                                 const std::string& id) const {
  log_.WithContext(ctx).Infof("Getting IPVS cluster: VIP={}", id);
  return repo_->GetIpvsCluster(ctx, id);
}

Result<std::vector<std::shared_ptr<IpvsCluster>>> IpvsUsecase::ListIpvsClusters(
    const Context& ctx) const {
  log_.WithContext(ctx).Info("Listing IPVS clusters");
  return repo_->ListIpvsClusters(ctx);
}

Result<void> IpvsUsecase::DeleteIpvsCluster(const Context& ctx, const std::string& id) const {
  log_.WithContext(ctx).Infof("Deleting IPVS cluster: VIP={}", id);
  return repo_->DeleteIpvsCluster(ctx, id);
}

}  // namespace ravelin::biz
