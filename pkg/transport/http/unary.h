#pragma once
// The route handler of one API operation, as the HTTP bindings of a service register it:
// bind the request message, set the operation, run the middleware chain around the service
// method, encode the reply. A binding failure is answered at once and runs no middleware.

#include <functional>
#include <string>
#include <utility>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/middleware/middleware.h"
#include "pkg/transport/http/route_context.h"
#include "pkg/transport/http/router.h"

namespace ravelin::transport::http {

// How the request message is filled.
enum class Binding {
  kBody,          // the whole body, by Content-Type
  kQuery,         // the query
  kQueryAndVars,  // the query, then the path variables, which win
};

template <typename Req, typename Reply>
using Method = std::function<Result<Reply>(const Context& ctx, const Req& req)>;

// `chain` is the server's middleware (Server::Middleware()); it is applied here, once.
// `operation` is the full gRPC method name, such as "/ipvs.v1.Ipvs/CreateIpvsCluster".
template <typename Req, typename Reply>
RouteHandler Unary(const middleware::Middleware& chain, std::string operation, Binding binding,
                   Method<Req, Reply> method) {
  middleware::Handler chained =
      chain([method = std::move(method)](const Context& ctx, const google::protobuf::Message& req,
                                         google::protobuf::Message* reply) -> Result<void> {
        Result<Reply> r = method(ctx, static_cast<const Req&>(req));
        if (!r) return Fail(std::move(r).error());
        static_cast<Reply*>(reply)->Swap(&*r);
        return {};
      });
  return [operation = std::move(operation), binding,
          chained = std::move(chained)](RouteContext& rc) -> Result<void> {
    Req& req = *google::protobuf::Arena::CreateMessage<Req>(rc.arena());
    Result<void> bound = binding == Binding::kBody ? rc.BindBody(&req) : rc.BindQuery(&req);
    if (bound && binding == Binding::kQueryAndVars) bound = rc.BindVars(&req);
    if (!bound) return bound;
    rc.transport().set_operation(operation);
    Reply reply;
    if (Result<void> ok = chained(rc.context(), req, &reply); !ok) return ok;
    return rc.Reply(reply);
  };
}

}  // namespace ravelin::transport::http
