#pragma once
// TLS for the gRPC server: the PEM material, checked when the server is built (grpc++ would
// find a bad certificate or key only at the first handshake), and the credentials grpc++
// serves with. The versions are grpc++'s: its SSL credentials offer TLS 1.2 and 1.3 only,
// which grpc++ 1.51 gives no way to change, and OpenSSL's default ciphers for them.

#include <memory>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace grpc {
class ServerCredentials;
}

namespace ravelin::transport::grpc {

struct TLS {
  std::string cert_chain;   // the server's certificate, then any intermediates
  std::string private_key;  // the certificate's key
  // Empty: clients are not asked for a certificate. Otherwise every client must present one
  // that these CAs signed (mutual TLS).
  std::string client_ca;
};

// Fails unless `pem` holds one or more certificates and nothing else that fails to parse.
Result<void> CheckCertificates(std::string_view pem);
// Fails unless `key_pem` holds a private key that belongs to the first certificate of
// `cert_pem`.
Result<void> CheckKeyPair(std::string_view cert_pem, std::string_view key_pem);

// grpc++'s SSL server credentials for `tls`; with a client CA they require and verify a
// client certificate.
std::shared_ptr<::grpc::ServerCredentials> Credentials(const TLS& tls);

}  // namespace ravelin::transport::grpc
