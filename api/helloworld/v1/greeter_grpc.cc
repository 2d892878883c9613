/*
 * Binds a shared service object to a one-entry gRPC method table and gives that table to the
 * server. The pointer is moved, not copied, from the registering call through to the method entry.
 */
#include "api/helloworld/v1/greeter_grpc.h"

#include <utility>

namespace helloworld::v1 {

ravelin::transport::grpc::ServiceDesc Greeter_ServiceDesc(
    std::shared_ptr<const GreeterServer> srv) {
  return {
      .name = "helloworld.v1.Greeter",
      .methods = {ravelin::transport::grpc::UnaryMethod(
          "SayHello", std::move(srv), &GreeterServer::SayHello,
          ravelin::transport::grpc::Dispatch::kInline)},
      .streams = {},
  };
}

void RegisterGreeterServer(ravelin::transport::grpc::Server& s,
                           std::shared_ptr<const GreeterServer> srv) {
  s.RegisterService(Greeter_ServiceDesc(std::move(srv)));
}

}  // namespace helloworld::v1
