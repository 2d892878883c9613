#include "pkg/contrib/health/server.h"

#include <utility>

#include "pkg/transport/http/route_context.h"

namespace ravelin::health {

Server::Server(std::shared_ptr<HealthService> service,
               std::shared_ptr<transport::http::Server> http)
    : service_(std::move(service)), http_(std::move(http)) {}

Result<void> Server::Start(const Context&) {
  if (!http_) return {};
  http_->Route(
      "GET", "/healthz",
      [svc = service_](transport::http::RouteContext& rc) -> Result<void> {
        auto reply = svc->Health(rc.context(), ::api::health::HealthRequest());
        if (!reply) return Fail(reply.error());
        if (auto ok = rc.Reply(*reply); !ok) return ok;
        if (reply->status() != ::api::health::Status::UP) rc.set_status(503);
        return {};
      },
      transport::http::Dispatch::kInline);
  return {};
}

Result<void> Server::Stop(const Context&) {
  service_->Stop();
  return {};
}

std::shared_ptr<Server> NewServer(std::shared_ptr<log::Logger> logger,
                                  std::shared_ptr<transport::http::Server> http,
                                  std::vector<std::shared_ptr<Checker>> checkers) {
  return std::make_shared<Server>(NewHealthService(std::move(logger), std::move(checkers)),
                                  std::move(http));
}

}  // namespace ravelin::health
