#pragma once
// The TLS side of the HTTP server: OpenSSL's context that every connection's handshake
// starts from, and the limit on a handshake when heads have none.

#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <memory>

#include "pkg/errors/error.h"
#include "pkg/transport/tls/tls.h"

namespace ravelin::transport::http {

// How long a TLS handshake may take when read_header_timeout sets no limit (with one, the
// handshake counts against the first head's): a client that opens a connection and never
// says hello holds it no longer.
inline constexpr std::chrono::seconds kHandshakeTimeout{10};

// A server context for `tls`: TLS 1.2 and 1.3 only, OpenSSL's default ciphers for them, and
// with a client CA a client certificate that it signed required and verified.
Result<std::unique_ptr<boost::asio::ssl::context>> NewTlsContext(const transport::TLS& tls);

}  // namespace ravelin::transport::http
