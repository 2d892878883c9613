/*
 * Turns the cluster requests into calls of the use case and its results into replies. Create and
 * update convert the cluster from its protobuf form, then either just validate it or carry it out,
 * as validate_only says. The reads convert the other way, from what the use case returns. An error
 * from the use case is passed on as it is, without a prefix.
 */
#include "internal/service/ipvs_service.h"

namespace ravelin::service {
namespace {

// An absent cluster converts to an empty record, which validation refuses.
const ipvs::v1::IpvsCluster* ClusterOf(bool present, const ipvs::v1::IpvsCluster& cluster) {
  // The protobuf getter returns a default instance when the field is unset, so the reference alone
  // cannot tell absence and the flag has to come with it.
  return present ? &cluster : nullptr;
}

}  // namespace

IpvsService::IpvsService(std::shared_ptr<biz::IpvsUsecase> uc) : uc_(std::move(uc)) {}

std::shared_ptr<IpvsService> NewIpvsService(std::shared_ptr<biz::IpvsUsecase> uc) {
  return std::make_shared<IpvsService>(std::move(uc));
}

Result<ipvs::v1::CreateIpvsClusterReply> IpvsService::CreateIpvsCluster(
    const Context& ctx, const ipvs::v1::CreateIpvsClusterRequest& req) const {
  biz::IpvsCluster cluster = biz::ConvertFromProtobuf(ClusterOf(req.has_cluster(), req.cluster()));
  if (req.validate_only()) {
    if (auto ok = uc_->ValidateIpvsCluster(ctx, cluster); !ok) return Fail(ok.error());
  } else if (auto id = uc_->CreateIpvsCluster(ctx, cluster); !id) {
    return Fail(id.error());
  }
  return ipvs::v1::CreateIpvsClusterReply();
}

Result<ipvs::v1::UpdateIpvsClusterReply> IpvsService::UpdateIpvsCluster(
    const Context& ctx, const ipvs::v1::UpdateIpvsClusterRequest& req) const {
  biz::IpvsCluster cluster = biz::ConvertFromProtobuf(ClusterOf(req.has_cluster(), req.cluster()));
  // Both calls give the same result type, so one check below serves the dry run and the real
  // update.
  auto ok = req.validate_only() ? uc_->ValidateIpvsCluster(ctx, cluster)
                                : uc_->UpdateIpvsCluster(ctx, cluster);
  if (!ok) return Fail(ok.error());
  return ipvs::v1::UpdateIpvsClusterReply();
}

Result<ipvs::v1::GetIpvsClusterReply> IpvsService::GetIpvsCluster(
    const Context& ctx, const ipvs::v1::GetIpvsClusterRequest& req) const {
  auto cluster = uc_->GetIpvsCluster(ctx, req.cluster_id());
  if (!cluster) return Fail(cluster.error());
  ipvs::v1::GetIpvsClusterReply reply;
  // The reply takes ownership of the released message, which spares a copy.
  reply.set_allocated_cluster(biz::ConvertToProtobuf(**cluster).release());
  return reply;
}

Result<ipvs::v1::ListIpvsClustersReply> IpvsService::ListIpvsClusters(
    const Context& ctx, const ipvs::v1::ListIpvsClustersRequest&) const {
  auto clusters = uc_->ListIpvsClusters(ctx);
  if (!clusters) return Fail(clusters.error());
  ipvs::v1::ListIpvsClustersReply reply;
  for (const auto& c : *clusters) {
    // As in GetIpvsCluster, the list takes over each converted message; the order is that of the
    // use case.
    reply.mutable_clusters()->AddAllocated(biz::ConvertToProtobuf(*c).release());
  }
  return reply;
}

}  // namespace ravelin::service
