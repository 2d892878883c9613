#include "internal/server/http.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

#include "api/helloworld/v1/greeter_http.h"
#include "api/ipvs/v1/ipvs_http.h"
#include "internal/server/timeout.h"
#include "pkg/middleware/metadata.h"
#include "pkg/middleware/recovery.h"
#include "pkg/middleware/requestid/requestid.h"
#include "pkg/middleware/tracing.h"

namespace ravelin::server {
namespace {

// Checked at the start: none is negative.
transport::http::Limits LimitsOf(const conf::Server::HTTP& c) {
  transport::http::Limits l;
  l.max_body_bytes = static_cast<uint64_t>(c.max_body_bytes());
  l.read_header_timeout = Timeout(c.read_header_timeout());
  l.idle_timeout = Timeout(c.idle_timeout());
  l.max_connections = c.max_connections();
  return l;
}

}  // namespace

std::shared_ptr<transport::http::Server> NewHTTPServer(
    const conf::Server& c, std::shared_ptr<const helloworld::v1::GreeterServer> greeter,
    std::shared_ptr<const ipvs::v1::IpvsServer> ipvs, transport::Dispatch ipvs_reads,
    std::shared_ptr<log::Logger> logger, std::shared_ptr<procs::WorkerPool> pool,
    std::shared_ptr<const auth::Authenticator> authenticator, std::optional<transport::TLS> tls,
    std::shared_ptr<transport::RequestStats> requests) {
  if (!c.http().enable()) return nullptr;
  transport::http::Options opts;
  opts.middleware = {middleware::Recovery(logger), middleware::ServerMetadata(),
                     middleware::ServerTracing(), middleware::requestid::Server()};
  if (!c.http().network().empty()) opts.network = c.http().network();
  if (!c.http().addr().empty()) opts.address = c.http().addr();
  if (c.http().has_timeout()) opts.timeout = Timeout(c.http().timeout());
  opts.limits = LimitsOf(c.http());
  opts.tls = std::move(tls);
  std::shared_ptr<const transport::http::Gate> gate;
  if (authenticator != nullptr) {
    gate = std::make_shared<const transport::http::Gate>(
        std::move(authenticator), std::make_shared<auth::RefusalLog>("[HTTP]", logger));
  }
  opts.logger = std::move(logger);
  opts.pool = std::move(pool);
  opts.stats = std::move(requests);
  auto srv = std::make_shared<transport::http::Server>(std::move(opts), std::move(gate));
  helloworld::v1::RegisterGreeterHTTPServer(*srv, std::move(greeter));
  ipvs::v1::RegisterIpvsHTTPServer(*srv, std::move(ipvs), ipvs_reads);
  return srv;
}

}  // namespace ravelin::server
