#pragma once
// The gRPC server of the agent, built from the server settings.

#include <memory>
#include <optional>

#include "api/helloworld/v1/greeter_service.h"
#include "api/ipvs/v1/ipvs_service.h"
#include "conf/conf.pb.h"
#include "pkg/auth/authenticator.h"
#include "pkg/log/log.h"
#include "pkg/procs/pool.h"
#include "pkg/transport/grpc/server.h"

namespace ravelin::server {

// The server with the defaults (network "tcp", address ":0", timeout 1 s) and, over them, the
// configured network and address when not empty and the configured timeout when there is
// one (zero or less: no limit); the middleware recovery, metadata and tracing; the built-in
// services, then helloworld.v1.Greeter, then ipvs.v1.Ipvs, whose get and list run as
// `ipvs_reads` says (IpvsReads). `logger` is not used: the server
// logs through the process-wide logger. With `authenticator`, every call but the health
// checks needs an accepted bearer token; with `tls` (ReadGRPCTLS), the server serves TLS
// only. The message size, stream and header block limits are the configured ones when not 0;
// compression is refused when configured false. With `requests`, every unary call is counted
// there.
std::shared_ptr<transport::grpc::Server> NewGRPCServer(
    const conf::Server& c, std::shared_ptr<const helloworld::v1::GreeterServer> greeter,
    std::shared_ptr<const ipvs::v1::IpvsServer> ipvs, transport::Dispatch ipvs_reads,
    std::shared_ptr<log::Logger> logger, std::shared_ptr<procs::WorkerPool> pool,
    std::shared_ptr<const auth::Authenticator> authenticator = nullptr,
    std::optional<transport::grpc::TLS> tls = std::nullopt,
    std::shared_ptr<transport::RequestStats> requests = nullptr);

}  // namespace ravelin::server
