#pragma once
// The gRPC binding of the Greeter service: its method table and its registration.

#include <memory>

#include "api/helloworld/v1/greeter_service.h"
#include "pkg/transport/grpc/server.h"
#include "pkg/transport/grpc/service.h"

namespace helloworld::v1 {

// Service "helloworld.v1.Greeter" of the schema "helloworld/v1/greeter.proto": the unary
// method SayHello, calling `srv`, answered on grpc++'s thread (it never waits).
ravelin::transport::grpc::ServiceDesc Greeter_ServiceDesc(std::shared_ptr<const GreeterServer> srv);

void RegisterGreeterServer(ravelin::transport::grpc::Server& s,
                           std::shared_ptr<const GreeterServer> srv);

}  // namespace helloworld::v1
