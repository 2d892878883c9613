#pragma once
// The TLS material of a server, as both transports take it: the PEM text, checked when the
// server is built (a library would find a bad certificate or key only at the first
// handshake), and the subject of a verified client certificate in the one form that every
// record and log line uses.

#include <openssl/ossl_typ.h>

#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace ravelin::transport {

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

// The subject of `cert` by RFC 2253, "CN=orchestrator,O=example": the form in which grpc++
// gives its peers' subjects, so that a client is named alike on both ports.
std::string SubjectOf(X509* cert);

}  // namespace ravelin::transport
