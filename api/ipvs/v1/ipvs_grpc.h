#pragma once
// The gRPC binding of the Ipvs service: its method table and its registration.

#include <memory>

#include "api/ipvs/v1/ipvs_service.h"
#include "pkg/transport/grpc/server.h"
#include "pkg/transport/grpc/service.h"

namespace ipvs::v1 {

// Service "ipvs.v1.Ipvs" of the schema "ipvs/v1/ipvs.proto": the unary methods
// CreateIpvsCluster, UpdateIpvsCluster, GetIpvsCluster and ListIpvsClusters, in this order,
// calling `srv`. Create and update may wait on the reload, so they run on the worker pool's
// lane for waiting tasks; get and list never wait and run as `reads` says: in grpc++'s
// reaction when they answer at once, on the pool's serving lane when their answer may be large.
ravelin::transport::grpc::ServiceDesc Ipvs_ServiceDesc(std::shared_ptr<const IpvsServer> srv,
                                                       ravelin::transport::Dispatch reads);

void RegisterIpvsServer(ravelin::transport::grpc::Server& s, std::shared_ptr<const IpvsServer> srv,
                        ravelin::transport::Dispatch reads);

}  // namespace ipvs::v1
