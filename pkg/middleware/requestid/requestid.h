#pragma once
// Request-id (HTTP): the request's trace ID, as 32 lower-case hex digits (zeros when it has
// none), replaces whatever the client sent in the request header field the step is
// configured with ("Trace-ID"), and is stored in the request context under that header name.
// The reply is left alone: clients never see the field.

#include <string>
#include <string_view>

#include "pkg/context/context.h"
#include "pkg/middleware/middleware.h"

namespace ravelin::middleware::requestid {

inline constexpr char kDefaultHeader[] = "Trace-ID";

// The key under which the id is stored: the name of the header field it was set in.
struct HeaderStrKey {
  std::string_view name;
};

// The step, fixed to `header` when the server is built.
Middleware Server(std::string header = kDefaultHeader);

// The id stored under `key` for the request `ctx` belongs to, or nullptr.
const std::string* FromContext(const Context& ctx, HeaderStrKey key = {kDefaultHeader});

}  // namespace ravelin::middleware::requestid
