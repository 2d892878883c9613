#pragma once
// The Ipvs service as both transports call it. A service object derives from
// UnimplementedIpvsServer, so that a method it does not provide still answers
// (12 "method NAME not implemented" over gRPC, 501 over HTTP).

#include "ipvs/v1/ipvs.pb.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/errors/status.h"

namespace ipvs::v1 {

class IpvsServer {
 public:
  virtual ~IpvsServer() = default;
  virtual ravelin::Result<CreateIpvsClusterReply> CreateIpvsCluster(
      const ravelin::Context& ctx, const CreateIpvsClusterRequest& req) const = 0;
  virtual ravelin::Result<UpdateIpvsClusterReply> UpdateIpvsCluster(
      const ravelin::Context& ctx, const UpdateIpvsClusterRequest& req) const = 0;
  virtual ravelin::Result<GetIpvsClusterReply> GetIpvsCluster(
      const ravelin::Context& ctx, const GetIpvsClusterRequest& req) const = 0;
  virtual ravelin::Result<ListIpvsClustersReply> ListIpvsClusters(
      const ravelin::Context& ctx, const ListIpvsClustersRequest& req) const = 0;
};

// The HTTP side offers the same four methods.
using IpvsHTTPServer = IpvsServer;

class UnimplementedIpvsServer : public IpvsServer {
 public:
  ravelin::Result<CreateIpvsClusterReply> CreateIpvsCluster(
      const ravelin::Context&, const CreateIpvsClusterRequest&) const override {
    return ravelin::Fail(ravelin::errors::Unimplemented("CreateIpvsCluster"));
  }
  ravelin::Result<UpdateIpvsClusterReply> UpdateIpvsCluster(
      const ravelin::Context&, const UpdateIpvsClusterRequest&) const override {
    return ravelin::Fail(ravelin::errors::Unimplemented("UpdateIpvsCluster"));
  }
  ravelin::Result<GetIpvsClusterReply> GetIpvsCluster(const ravelin::Context&,
                                                      const GetIpvsClusterRequest&) const override {
    return ravelin::Fail(ravelin::errors::Unimplemented("GetIpvsCluster"));
  }
  ravelin::Result<ListIpvsClustersReply> ListIpvsClusters(
      const ravelin::Context&, const ListIpvsClustersRequest&) const override {
    return ravelin::Fail(ravelin::errors::Unimplemented("ListIpvsClusters"));
  }
};

}  // namespace ipvs::v1
