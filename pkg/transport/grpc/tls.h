#pragma once
// TLS for the gRPC server: the credentials grpc++ serves with. The versions are grpc++'s: its
// SSL credentials offer TLS 1.2 and 1.3 only, which grpc++ 1.51 gives no way to change, and
// OpenSSL's default ciphers for them.

#include <memory>

#include "pkg/transport/tls/tls.h"

namespace grpc {
class ServerCredentials;
}

namespace ravelin::transport::grpc {

// The material, and its checks, are those of both transports.
using TLS = transport::TLS;
using transport::CheckCertificates;
using transport::CheckKeyPair;

// grpc++'s SSL server credentials for `tls`; with a client CA they require and verify a
// client certificate.
std::shared_ptr<::grpc::ServerCredentials> Credentials(const TLS& tls);

}  // namespace ravelin::transport::grpc
