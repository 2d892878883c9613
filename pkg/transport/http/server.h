#pragma once
// The HTTP/1.1 server: one listening socket, a few I/O threads that read requests and write
// answers, and route handlers run on the shared worker pool, so that a handler that waits
// never holds up network I/O.
//
//   http::Options opts;
//   opts.address = ":8000";
//   opts.pool = pool;
//   auto srv = std::make_shared<http::Server>(std::move(opts));
//   srv->Route("GET", "/helloworld/{name}", handler);
//   srv->Start(run_ctx);  // serves until Stop
//
// Requests are answered in order per connection (keep-alive and pipelining), HTTP/1.0 and
// "Connection: close" are honoured, chunked bodies are read, "Expect: 100-continue" is
// answered; a malformed request gets 400 and a header block over 1 MiB 431, and the
// connection is closed. Bodies have no size limit and connections no time limits, unless
// the options' limits set them (options.h). A body that no handler takes (no route, a
// redirect) is thrown away as it comes, and only up to a few MiB: beyond, the answer comes
// at once and the connection is closed. Once an answer is written, a connection keeps no
// more room for the next request than a small one needs.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/log/log.h"
#include "pkg/middleware/middleware.h"
#include "pkg/procs/pool.h"
#include "pkg/transport/http/gate.h"
#include "pkg/transport/http/options.h"
#include "pkg/transport/http/request.h"
#include "pkg/transport/http/route_context.h"
#include "pkg/transport/http/router.h"
#include "pkg/transport/transport.h"

namespace ravelin::transport::http {

// The state a server shares with its connections (server_core.h).
struct ServerCore;

// The operation under which a route's requests are counted: "GET /ipvs/cluster/{cluster_id}".
// A request that matches no route is counted under RequestStats::kUnknown, a redirect to the
// path with the trailing slash added or removed too.
std::string OperationName(std::string_view method, std::string_view path_template);

// A route handler that only requests the server's gate lets pass reach (Server::Guarded).
struct GuardedHandler {
  RouteHandler handler;
};

class Server final : public transport::Server, public transport::Endpointer {
 public:
  explicit Server(Options options);
  // A server whose guarded routes pass `gate` first.
  Server(Options options, std::shared_ptr<const Gate> gate);
  // Stops serving, if Start is still running, without waiting for requests in progress.
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Adds a route, tried after those added before it; a request whose path has no route, or
  // routes only under other methods, gets 404 "404 page not found". `path_template` may hold
  // variables ("/ipvs/cluster/{cluster_id}"), each matching one non-empty path segment. Safe
  // while the server serves; later requests see the route.
  void Route(std::string method, std::string path_template, RouteHandler handler,
             Dispatch dispatch = Dispatch::kServe);
  // The same for a route behind the server's gate.
  void Route(std::string method, std::string path_template, GuardedHandler guarded,
             Dispatch dispatch = Dispatch::kServe);

  // Whether a request for `method` and `path` would reach a route added so far, or be
  // redirected to one: a new route for it would never be reached, or would shadow one.
  bool Routes(std::string_view method, std::string_view path) const;

  // The middleware list as one middleware, the first outermost. Apply it once per route,
  // when the route is added, not per request.
  const middleware::Middleware& Middleware() const { return chain_; }

  // `handler` behind the server's gate, when it has one: the bearer-token check, as soon as
  // the request's head is read, before any of its body. A request it refuses is answered
  // 401 (Gate::Refusal), and the connection is closed when a body was announced, so that
  // the unread body is never taken for a request. Apply it to every route that is not open
  // to all (the health probe is).
  static GuardedHandler Guarded(RouteHandler handler) { return {std::move(handler)}; }

  // Opens the listening socket on first use; "http://HOST:PORT".
  Result<std::string> Endpoint() override;

  // Opens the listening socket if needed, logs "[HTTP] server listening on: HOST:PORT" and
  // serves until Stop; no error after an orderly stop. `ctx` is the base of every request
  // context.
  Result<void> Start(const Context& ctx) override;

  // Logs "[HTTP] server stopping", closes the listening socket and the idle connections, and
  // waits for requests in progress, at most until `ctx` ends; then `ctx`'s error, else none.
  // Connections still busy then are closed when Start returns.
  Result<void> Stop(const Context& ctx) override;

 private:
  middleware::Middleware chain_;
  std::shared_ptr<ServerCore> core_;
};

}  // namespace ravelin::transport::http
