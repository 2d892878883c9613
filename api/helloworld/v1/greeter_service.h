#pragma once
// The Greeter service as both transports call it. A service object derives from
// UnimplementedGreeterServer, whose SayHello answers 12 "method SayHello not implemented".

#include "helloworld/v1/greeter.pb.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/errors/status.h"

namespace helloworld::v1 {

class GreeterServer {
 public:
  virtual ~GreeterServer() = default;
  virtual ravelin::Result<HelloReply> SayHello(const ravelin::Context& ctx,
                                               const HelloRequest& req) const = 0;
};

using GreeterHTTPServer = GreeterServer;

class UnimplementedGreeterServer : public GreeterServer {
 public:
  ravelin::Result<HelloReply> SayHello(const ravelin::Context&,
                                       const HelloRequest&) const override {
    return ravelin::Fail(ravelin::errors::Unimplemented("SayHello"));
  }
};

}  // namespace helloworld::v1
