#pragma once
// The TLS files that the configuration names, read and checked when the agent is built, so
// that a start with a file that cannot be used fails before anything listens.

#include <optional>

#include "conf/conf.pb.h"
#include "pkg/errors/error.h"
#include "pkg/transport/tls/tls.h"

namespace ravelin::server {

// The PEM material of server.grpc.tls and server.http.tls; none when the section is absent.
// The key file is read as a private file (fsys::ReadPrivateFile: not readable by other
// users, among others). Each failure names its key: "config: server.grpc.tls.key_file:
// /etc/k.pem: other users may read or write it (mode 0644); chmod o-rw /etc/k.pem".
Result<std::optional<transport::TLS>> ReadGRPCTLS(const conf::Server& c);
Result<std::optional<transport::TLS>> ReadHTTPTLS(const conf::Server& c);

}  // namespace ravelin::server
