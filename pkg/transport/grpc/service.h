#pragma once
// The method table through which the gRPC server serves its services: per service its wire
// name and methods, per method the request and reply types, the handler and where it runs. Every
// call of a service in the table goes through one generic handler, so that decoding failures,
// unknown methods and the middleware chain are answered and run the same way for all of them.

#include <google/protobuf/message.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/middleware/middleware.h"
#include "pkg/transport/transport.h"

namespace ravelin::transport::grpc {

using Dispatch = transport::Dispatch;

// A unary method: one request, one reply. The handler runs as `dispatch` says (on a worker
// thread unless it never waits), inside the server's middleware chain, with a fresh request and
// reply made from the prototypes.
struct MethodDesc {
  std::string name;
  const google::protobuf::Message* request;
  const google::protobuf::Message* reply;
  middleware::Handler handler;
  Dispatch dispatch = Dispatch::kServe;
};

// What a streaming handler answers through. Thread-safe; after the call has ended every
// operation does nothing.
class StreamSender {
 public:
  virtual ~StreamSender() = default;
  // Queues `msg` to be sent after the messages queued before it.
  virtual void Send(const google::protobuf::Message& msg) = 0;
};

// One streaming call as its handler sees it. Requests arrive one at a time on a worker
// thread; the next is read only once OnRequest has returned and the peer has taken all but a
// reply or so of those sent before, so that a peer that reads nothing is read from no more.
class StreamHandler {
 public:
  virtual ~StreamHandler() = default;
  // An error ends the call with its status once the queued replies are sent.
  virtual Result<void> OnRequest(const google::protobuf::Message& req) = 0;
  // The call has ended (finished, cancelled or stopped with the server); may come while
  // OnRequest runs. The handler must drop every reference to its sender here.
  virtual void OnEnd() = 0;
};

using StreamOpener = std::function<std::shared_ptr<StreamHandler>(
    const Context& ctx, std::shared_ptr<StreamSender> sender)>;

// A streaming method. A call whose client streams (`client_streams`) ends with status 0 when
// the client has sent its last request and every reply is out; a server-streaming call reads
// one request and runs until the client cancels or the server stops. Streaming calls get the
// transport record but no time limit and no middleware.
struct StreamDesc {
  std::string name;
  const google::protobuf::Message* request;
  const google::protobuf::Message* reply;
  bool client_streams;
  StreamOpener open;
};

struct ServiceDesc {
  std::string name;  // "ipvs.v1.Ipvs"
  std::vector<MethodDesc> methods;
  std::vector<StreamDesc> streams;
};

// A unary method that calls `fn` of `srv`: a service object's method of the form
// Result<Reply> M(const Context&, const Request&) const.
template <typename Srv, typename Request, typename Reply>
MethodDesc UnaryMethod(std::string name, std::shared_ptr<const Srv> srv,
                       Result<Reply> (Srv::*fn)(const Context&, const Request&) const,
                       Dispatch dispatch = Dispatch::kServe) {
  middleware::Handler handler = [srv = std::move(srv), fn](
                                    const Context& ctx, const google::protobuf::Message& req,
                                    google::protobuf::Message* reply) -> Result<void> {
    // The server makes `req` and `reply` from the prototypes below, so they are of these types.
    Result<Reply> r = ((*srv).*fn)(ctx, static_cast<const Request&>(req));
    if (!r) return Fail(std::move(r).error());
    static_cast<Reply*>(reply)->Swap(&*r);
    return {};
  };
  return MethodDesc{std::move(name), &Request::default_instance(), &Reply::default_instance(),
                    std::move(handler), dispatch};
}

}  // namespace ravelin::transport::grpc
