/*
 * Runs each cluster call in the same order: one info line naming the value as it came, cut for the
 * log, then any checks, then the repository. Creates and updates pass through validate, which adds
 * the audit line and the observer call to what check decides, while a validate-only call uses
 * check directly. Gets, lists and deletes have no checks here. The cluster is taken by non-const
 * reference because the checks complete it in place, and that same object is then handed on.
 */
#include "internal/biz/ipvs_usecase.h"

#include <string_view>

#include "internal/biz/audit.h"
#include "pkg/text/cut.h"

namespace ravelin::biz {

IpvsUsecase::IpvsUsecase(std::shared_ptr<IpvsRepo> repo, std::shared_ptr<log::Logger> logger,
                         IpvsUsecaseOptions options)
    : repo_(std::move(repo)), log_(std::move(logger)), options_(options) {}

std::shared_ptr<IpvsUsecase> NewIpvsUsecase(std::shared_ptr<IpvsRepo> repo,
                                            std::shared_ptr<log::Logger> logger,
                                            IpvsUsecaseOptions options) {
  return std::make_shared<IpvsUsecase>(std::move(repo), std::move(logger), options);
}

Result<void> IpvsUsecase::check(IpvsCluster& cluster) const {
  // Returning here keeps the rules from running, so a definition over the limits comes back with
  // no defaults written into it.
  if (auto ok = validateLimits(cluster, options_.limits); !ok) return ok;
  return validateCluster(cluster);
}

Result<void> IpvsUsecase::validate(const Context& ctx, std::string_view operation,
                                   IpvsCluster& cluster) const {
  Result<void> ok = check(cluster);
  if (!ok && options_.audit) LogRefused(log_, ctx, operation, ok.error().Text());
  // Covers refusals by check alone: a definition that passes, or one the repository turns down
  // afterwards, gives no call from here.
  if (!ok && options_.observer != nullptr) options_.observer->Applied(ApplyResult::kInvalid);
  return ok;
}

Result<std::string> IpvsUsecase::CreateIpvsCluster(const Context& ctx, IpvsCluster& cluster) const {
  log_.WithContext(ctx).Infof("Creating IPVS cluster: VIP={}", text::Cut(cluster.VIP));
  // The error is wrapped again only because the result types differ; the update below can return
  // its result as it is.
  if (auto ok = validate(ctx, "CreateIpvsCluster", cluster); !ok) return Fail(ok.error());
  if (auto ok = repo_->CreateIpvsCluster(ctx, cluster); !ok) return Fail(ok.error());
  return std::string();
}

Result<void> IpvsUsecase::UpdateIpvsCluster(const Context& ctx, IpvsCluster& cluster) const {
  log_.WithContext(ctx).Infof("Updating IPVS cluster: VIP={}", text::Cut(cluster.VIP));
  if (auto ok = validate(ctx, "UpdateIpvsCluster", cluster); !ok) return ok;
  return repo_->UpdateIpvsCluster(ctx, cluster);
}

Result<void> IpvsUsecase::ValidateIpvsCluster(const Context& ctx, IpvsCluster& cluster) const {
  log_.WithContext(ctx).Infof("Validating IPVS cluster: VIP={}", text::Cut(cluster.VIP));
  // Going through validate instead would send the observer a kInvalid for a call that applies
  // nothing.
  if (auto ok = check(cluster); !ok) return ok;
  return repo_->ValidateIpvsCluster(ctx, cluster);
}

Result<std::shared_ptr<const IpvsCluster>> IpvsUsecase::GetIpvsCluster(
    const Context& ctx, const std::string& id) const {
  log_.WithContext(ctx).Infof("Getting IPVS cluster: VIP={}", text::Cut(id));
  return repo_->GetIpvsCluster(ctx, id);
}

Result<std::vector<std::shared_ptr<const IpvsCluster>>> IpvsUsecase::ListIpvsClusters(
    const Context& ctx) const {
  log_.WithContext(ctx).Info("Listing IPVS clusters");
  return repo_->ListIpvsClusters(ctx);
}

Result<void> IpvsUsecase::DeleteIpvsCluster(const Context& ctx, const std::string& id) const {
  log_.WithContext(ctx).Infof("Deleting IPVS cluster: VIP={}", text::Cut(id));
  return repo_->DeleteIpvsCluster(ctx, id);
}

}  // namespace ravelin::biz
