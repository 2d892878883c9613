#pragma once
// The greeting demo service, called by both transports.

#include <memory>

#include "api/helloworld/v1/greeter_service.h"
#include "helloworld/v1/greeter.pb.h"
#include "internal/biz/greeter.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace ravelin::service {

class GreeterService final : public helloworld::v1::UnimplementedGreeterServer {
 public:
  explicit GreeterService(std::shared_ptr<biz::GreeterUsecase> uc);

  // "Hello " followed by the name; the use case's error unchanged.
  Result<helloworld::v1::HelloReply> SayHello(
      const Context& ctx, const helloworld::v1::HelloRequest& req) const override;

 private:
  std::shared_ptr<biz::GreeterUsecase> uc_;
};

std::shared_ptr<GreeterService> NewGreeterService(std::shared_ptr<biz::GreeterUsecase> uc);

}  // namespace ravelin::service
