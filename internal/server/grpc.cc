/*
 * Translates the server settings and the optional collaborators into a list of transport options,
 * builds the server from that list, and then registers the two application services on it. An
 * option is added only where a setting or object is present, so whatever is left out keeps the
 * transport's own default.
 */
#include "internal/server/grpc.h"

#include <chrono>
#include <limits>
#include <utility>
#include <vector>

#include "api/helloworld/v1/greeter_grpc.h"
#include "api/ipvs/v1/ipvs_grpc.h"
#include "internal/server/timeout.h"
#include "pkg/middleware/metadata.h"
#include "pkg/middleware/recovery.h"
#include "pkg/middleware/tracing.h"

namespace ravelin::server {
std::shared_ptr<transport::grpc::Server> NewGRPCServer(
    const conf::Server& c, std::shared_ptr<const helloworld::v1::GreeterServer> greeter,
    std::shared_ptr<const ipvs::v1::IpvsServer> ipvs, transport::Dispatch ipvs_reads,
    std::shared_ptr<log::Logger> /*logger*/, std::shared_ptr<procs::WorkerPool> pool,
    std::shared_ptr<const auth::Authenticator> authenticator,
    std::optional<transport::grpc::TLS> tls, std::shared_ptr<transport::RequestStats> requests) {
  std::vector<transport::grpc::ServerOption> opts = {
      transport::grpc::Middleware(
          {middleware::Recovery(), middleware::ServerMetadata(), middleware::ServerTracing()}),
      transport::grpc::Pool(std::move(pool)),
  };
  if (!c.grpc().network().empty()) opts.push_back(transport::grpc::Network(c.grpc().network()));
  if (!c.grpc().addr().empty()) opts.push_back(transport::grpc::Address(c.grpc().addr()));
  // Presence decides, not the value: a configured zero is passed on, while a missing field adds no
  // option.
  if (c.grpc().has_timeout()) {
    opts.push_back(transport::grpc::Timeout(Timeout(c.grpc().timeout())));
  }
  if (authenticator != nullptr) {
    opts.push_back(transport::grpc::Authenticate(std::move(authenticator)));
  }
  // The optional is tested before its content is moved out; `tls` is not used again after this.
  if (tls) opts.push_back(transport::grpc::Tls(std::move(*tls)));
  // Zero or less adds no option, so an unset number cannot turn into a limit of zero bytes.
  if (c.grpc().max_recv_msg_size() > 0) {
    opts.push_back(transport::grpc::MaxReceiveMessageSize(c.grpc().max_recv_msg_size()));
  }
  if (c.grpc().max_concurrent_streams() > 0) {
    opts.push_back(transport::grpc::MaxConcurrentStreams(c.grpc().max_concurrent_streams()));
  }
  if (requests != nullptr) opts.push_back(transport::grpc::CountRequests(std::move(requests)));
  if (c.grpc().max_metadata_size() > 0) {
    opts.push_back(transport::grpc::MaxMetadataSize(c.grpc().max_metadata_size()));
  }
  // Tested by presence so that a configured false reaches the server too.
  if (c.grpc().has_compression()) {
    opts.push_back(transport::grpc::Compression(c.grpc().compression()));
  }
  if (c.grpc().health_per_service()) opts.push_back(transport::grpc::HealthPerService());
  auto srv = transport::grpc::NewServer(std::move(opts));
  // The order of these two calls shows in the reflection service's listing, Greeter before Ipvs,
  // which the test compares exactly.
  helloworld::v1::RegisterGreeterServer(*srv, std::move(greeter));
  ipvs::v1::RegisterIpvsServer(*srv, std::move(ipvs), ipvs_reads);
  return srv;
}

}  // namespace ravelin::server
