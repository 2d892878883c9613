#pragma once
// Handlers and the middleware that both servers put around every API operation.
//
// A handler takes the request context and the decoded request message and fills the reply
// message, or gives an error. A middleware takes a handler and gives one that does something
// around it. Chains are built once, when a route or method is registered, not per request.

#include <google/protobuf/message.h>

#include <functional>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace ravelin::middleware {

using Handler = std::function<Result<void>(const Context& ctx, const google::protobuf::Message& req,
                                           google::protobuf::Message* reply)>;
using Middleware = std::function<Handler(Handler)>;

// One middleware made of `steps`: the first is the outermost, so a request passes them in
// order and the reply passes back in the opposite order.
Middleware Chain(std::vector<Middleware> steps);

}  // namespace ravelin::middleware
