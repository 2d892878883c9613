/*
 * Builds the server's OpenSSL context from PEM text held in memory. Each step must succeed before
 * the next, and the first failure discards the context and returns an error that names the step.
 * Client verification is set up last, and only when a client CA is configured.
 */
#include "pkg/transport/http/tls_context.h"

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <string_view>

namespace ravelin::transport::http {
namespace {

namespace ssl = boost::asio::ssl;
using error_code = boost::system::error_code;

// Sessions that a client resumes are checked against this; OpenSSL refuses to resume any
// without it once client certificates are verified.
constexpr std::string_view kSessionContext = "ravelin-http";

Error Failed(std::string_view what, const error_code& ec) {
  return Error(fmt::format("tls: {}: {}", what, ec.message()));
}

}  // namespace

Result<std::unique_ptr<ssl::context>> NewTlsContext(const transport::TLS& tls) {
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = ctx->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) {
    return Fail("tls: the library cannot be limited to TLS 1.2 and above");
  }
  error_code ec;
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_compression, ec);
  if (ec) return Fail(Failed("options", ec));
  ctx->use_certificate_chain(boost::asio::buffer(tls.cert_chain), ec);
  if (ec) return Fail(Failed("certificate", ec));
  // Loaded after the certificate, because OpenSSL compares a key with a certificate of its type
  // already present, so a mismatched pair fails here and not during handshakes.
  ctx->use_private_key(boost::asio::buffer(tls.private_key), ssl::context::pem, ec);
  if (ec) return Fail(Failed("private key", ec));
  if (tls.client_ca.empty()) return ctx;
  ctx->add_certificate_authority(boost::asio::buffer(tls.client_ca), ec);
  if (ec) return Fail(Failed("client CA", ec));
  // verify_peer alone would still admit a client that presents no certificate; the second flag
  // makes that handshake fail.
  ctx->set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert, ec);
  if (ec) return Fail(Failed("verify mode", ec));
  SSL_CTX_set_session_id_context(native,
                                 reinterpret_cast<const unsigned char*>(kSessionContext.data()),
                                 static_cast<unsigned int>(kSessionContext.size()));
  return ctx;
}

}  // namespace ravelin::transport::http
