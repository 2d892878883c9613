#pragma once
// What an HTTP server is built from: the settings every server has, and the limits that only
// HTTP connections have. Every limit is off at zero, its default.

#include <chrono>
#include <cstdint>
#include <optional>

#include "pkg/transport/server_settings.h"
#include "pkg/transport/tls/tls.h"

namespace ravelin::transport::http {

struct Limits {
  // The largest request body, in bytes: a larger declared length, or a chunked body that
  // grows past it, gets 413 and the connection is closed, the body unread.
  uint64_t max_body_bytes = 0;
  // How long a request's head may take to arrive whole: from the accept for a connection's
  // first request, from its first byte for a later one. Then the connection is closed.
  std::chrono::nanoseconds read_header_timeout{0};
  // How long a connection may wait with nothing of a request come, before its first one or
  // between two. Then it is closed.
  std::chrono::nanoseconds idle_timeout{0};
  // The most connections open at once: one accepted beyond them is closed at once.
  int max_connections = 0;
};

struct Options : transport::ServerSettings {
  Limits limits;
  // None: plain HTTP. Otherwise the port speaks TLS 1.2 and 1.3 only, and with a client CA
  // every client must present a certificate that it signed.
  std::optional<transport::TLS> tls;
};

}  // namespace ravelin::transport::http
