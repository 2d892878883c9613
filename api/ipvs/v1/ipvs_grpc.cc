/*
 * Builds the gRPC method table over one shared service object and registers it with a server.
 */
#include "api/ipvs/v1/ipvs_grpc.h"

#include <utility>

namespace ipvs::v1 {

using ravelin::transport::grpc::Dispatch;
using ravelin::transport::grpc::UnaryMethod;

ravelin::transport::grpc::ServiceDesc Ipvs_ServiceDesc(std::shared_ptr<const IpvsServer> srv) {
  // Each entry gets its own copy of `srv`. Moving it into the first would leave the later entries
  // a null pointer, since a braced list is evaluated left to right.
  return {
      .name = "ipvs.v1.Ipvs",
      .methods =
          {UnaryMethod("CreateIpvsCluster", srv, &IpvsServer::CreateIpvsCluster, Dispatch::kWait),
           UnaryMethod("UpdateIpvsCluster", srv, &IpvsServer::UpdateIpvsCluster, Dispatch::kWait),
           UnaryMethod("GetIpvsCluster", srv, &IpvsServer::GetIpvsCluster, Dispatch::kInline),
           UnaryMethod("ListIpvsClusters", srv, &IpvsServer::ListIpvsClusters, Dispatch::kInline)},
      .streams = {},
  };
}

void RegisterIpvsServer(ravelin::transport::grpc::Server& s,
                        std::shared_ptr<const IpvsServer> srv) {
  s.RegisterService(Ipvs_ServiceDesc(std::move(srv)));
}

}  // namespace ipvs::v1
