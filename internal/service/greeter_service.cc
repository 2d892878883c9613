/*
 * Greets by passing the requested name to the use case and building the reply from the record that
 * comes back.
 */
#include "internal/service/greeter_service.h"

namespace ravelin::service {

GreeterService::GreeterService(std::shared_ptr<biz::GreeterUsecase> uc) : uc_(std::move(uc)) {}

std::shared_ptr<GreeterService> NewGreeterService(std::shared_ptr<biz::GreeterUsecase> uc) {
  return std::make_shared<GreeterService>(std::move(uc));
}

Result<helloworld::v1::HelloReply> GreeterService::SayHello(
    const Context& ctx, const helloworld::v1::HelloRequest& req) const {
  auto g = uc_->CreateGreeter(ctx, std::make_shared<biz::Greeter>(biz::Greeter{req.name()}));
  // Must come before the record is read: a failed result holds no pointer.
  if (!g) return Fail(g.error());
  helloworld::v1::HelloReply reply;
  reply.set_message("Hello " + (*g)->Hello);
  return reply;
}

}  // namespace ravelin::service
