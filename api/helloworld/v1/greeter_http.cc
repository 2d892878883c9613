/*
 * Binds one GET route to a shared service object, wrapping the typed call in the server's
 * middleware and then its guard.
 */
#include "api/helloworld/v1/greeter_http.h"

#include "pkg/transport/http/unary.h"

namespace helloworld::v1 {

using ravelin::Context;
namespace http = ravelin::transport::http;

void RegisterGreeterHTTPServer(http::Server& server,
                               std::shared_ptr<const GreeterHTTPServer> service) {
  server.Route(
      "GET", "/helloworld/{name}",
      server.Guarded(http::Unary<HelloRequest, HelloReply>(
          server.Middleware(), "/helloworld.v1.Greeter/SayHello", http::Binding::kQueryAndVars,
          [service](const Context& ctx, const HelloRequest& req) {
            // The lambda holds its own `shared_ptr` copy, so the service outlives the registering
            // call.
            return service->SayHello(ctx, req);
          })),
      http::Dispatch::kInline);
}

}  // namespace helloworld::v1
