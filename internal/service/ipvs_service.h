#pragma once
// The cluster API service: converts request messages into records, calls the use case and
// builds the replies. Both transports call the same object; it holds no changing state.

#include <memory>

#include "api/ipvs/v1/ipvs_service.h"
#include "internal/biz/ipvs_usecase.h"
#include "ipvs/v1/ipvs.pb.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace ravelin::service {

class IpvsService final : public ipvs::v1::UnimplementedIpvsServer {
 public:
  explicit IpvsService(std::shared_ptr<biz::IpvsUsecase> uc);

  // Each gives the reply, or the use case's error unchanged. A create or an update with
  // validate_only is only validated (IpvsUsecase::ValidateIpvsCluster) and answers the same.
  Result<ipvs::v1::CreateIpvsClusterReply> CreateIpvsCluster(
      const Context& ctx, const ipvs::v1::CreateIpvsClusterRequest& req) const override;
  Result<ipvs::v1::UpdateIpvsClusterReply> UpdateIpvsCluster(
      const Context& ctx, const ipvs::v1::UpdateIpvsClusterRequest& req) const override;
  Result<ipvs::v1::GetIpvsClusterReply> GetIpvsCluster(
      const Context& ctx, const ipvs::v1::GetIpvsClusterRequest& req) const override;
  // page_size and page_token are not read; next_page_token is always empty.
  Result<ipvs::v1::ListIpvsClustersReply> ListIpvsClusters(
      const Context& ctx, const ipvs::v1::ListIpvsClustersRequest& req) const override;

 private:
  std::shared_ptr<biz::IpvsUsecase> uc_;
};

std::shared_ptr<IpvsService> NewIpvsService(std::shared_ptr<biz::IpvsUsecase> uc);

}  // namespace ravelin::service
