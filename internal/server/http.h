#pragma once
// The HTTP server of the agent, built from the server settings.

#include <memory>
#include <optional>

#include "api/helloworld/v1/greeter_service.h"
#include "api/ipvs/v1/ipvs_service.h"
#include "conf/conf.pb.h"
#include "pkg/auth/authenticator.h"
#include "pkg/log/log.h"
#include "pkg/procs/pool.h"
#include "pkg/transport/http/server.h"
#include "pkg/transport/tls/tls.h"

namespace ravelin::server {

// The HTTP server, or nullptr when `server.http.enable` is false. Network and address replace
// the defaults ("tcp", ":0") when they are not empty; a configured timeout replaces the 1 s
// default whatever its value (zero or less: no deadline); the limits on bodies, heads,
// idling and connections are taken as they are (0, their default, is none). The middleware are
// recovery, metadata, tracing and request-id; the routes the greeting, then the four cluster
// routes, whose get and list run as `ipvs_reads` says (IpvsReads). With `authenticator`, those
// routes answer 401 to a request without an accepted bearer token; the health probe, which is not
// among them, stays open. With `tls`, the port speaks TLS only (and mutual TLS when it names a
// client CA). With `requests`, every request answered is counted there.
std::shared_ptr<transport::http::Server> NewHTTPServer(
    const conf::Server& c, std::shared_ptr<const helloworld::v1::GreeterServer> greeter,
    std::shared_ptr<const ipvs::v1::IpvsServer> ipvs, transport::Dispatch ipvs_reads,
    std::shared_ptr<log::Logger> logger, std::shared_ptr<procs::WorkerPool> pool,
    std::shared_ptr<const auth::Authenticator> authenticator = nullptr,
    std::optional<transport::TLS> tls = std::nullopt,
    std::shared_ptr<transport::RequestStats> requests = nullptr);

}  // namespace ravelin::server
