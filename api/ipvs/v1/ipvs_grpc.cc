/*
 * Pairs each RPC name with an `IpvsServer` member function and a dispatch choice, then hands the
 * finished table to a gRPC server.
 */
#include "api/ipvs/v1/ipvs_grpc.h"

#include <utility>

namespace ipvs::v1 {

using ravelin::transport::grpc::Dispatch;
using ravelin::transport::grpc::UnaryMethod;

ravelin::transport::grpc::ServiceDesc Ipvs_ServiceDesc(std::shared_ptr<const IpvsServer> srv,
                                                       Dispatch reads) {
  // Every entry is given `srv` by copy; moving it into one would leave the entries after it with a
  // null service.
  return {
      .name = "ipvs.v1.Ipvs",
      .methods = {UnaryMethod("CreateIpvsCluster", srv, &IpvsServer::CreateIpvsCluster,
                              Dispatch::kWait),
                  UnaryMethod("UpdateIpvsCluster", srv, &IpvsServer::UpdateIpvsCluster,
                              Dispatch::kWait),
                  UnaryMethod("GetIpvsCluster", srv, &IpvsServer::GetIpvsCluster, reads),
                  UnaryMethod("ListIpvsClusters", srv, &IpvsServer::ListIpvsClusters, reads)},
      .streams = {},
  };
}

void RegisterIpvsServer(ravelin::transport::grpc::Server& s, std::shared_ptr<const IpvsServer> srv,
                        Dispatch reads) {
  // This is the last use of `srv` here, so it can be moved.
  s.RegisterService(Ipvs_ServiceDesc(std::move(srv), reads));
}

}  // namespace ipvs::v1
