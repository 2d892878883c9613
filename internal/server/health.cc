#include "internal/server/health.h"

namespace ravelin::server {

std::shared_ptr<health::Server> NewHealthServer(std::shared_ptr<log::Logger> logger,
                                                std::shared_ptr<transport::http::Server> http,
                                                std::shared_ptr<health::Checker> data) {
  auto server = health::NewServer(std::move(logger), std::move(http), {std::move(data)});
  auto [ctx, cancel] = WithTimeout(Context::Background(), kFirstCheckBound);
  server->service()->CheckNow(ctx);
  cancel();
  return server;
}

}  // namespace ravelin::server
