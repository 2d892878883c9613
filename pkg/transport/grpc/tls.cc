/*
 * Turns PEM texts into the credentials a gRPC server listens with; whether a client CA is given
 * decides if clients must present a certificate.
 */
#include "pkg/transport/grpc/tls.h"

#include <grpcpp/security/server_credentials.h>

namespace ravelin::transport::grpc {

std::shared_ptr<::grpc::ServerCredentials> Credentials(const TLS& tls) {
  ::grpc::SslServerCredentialsOptions opts(
      tls.client_ca.empty() ? GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE
                            : GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  opts.pem_root_certs = tls.client_ca;
  // grpc++ takes the private key first, then the certificate chain.
  opts.pem_key_cert_pairs.push_back({tls.private_key, tls.cert_chain});
  return ::grpc::SslServerCredentials(opts);
}

}  // namespace ravelin::transport::grpc
