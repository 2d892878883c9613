#pragma once
// What a route handler works with: the request context, the transport record, the request,
// the answer being built, and the binding and encoding hooks.

#include <google/protobuf/message.h>

#include <optional>
#include <string>
#include <string_view>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/transport/http/codec.h"
#include "pkg/transport/http/request.h"
#include "pkg/transport/request_arena.h"

namespace ravelin::transport::http {

class RouteContext {
 public:
  // `arena` is the server's: empty until the handler asks for it, freed once the answer is
  // written.
  RouteContext(const Context& ctx, Transport* transport, const Vars& vars,
               std::optional<RequestArena>* arena)
      : ctx_(ctx), transport_(transport), vars_(vars), arena_(arena) {}
  RouteContext(const RouteContext&) = delete;
  RouteContext& operator=(const RouteContext&) = delete;

  // The request context: deadline, cancellation and the transport record.
  const Context& context() const { return ctx_; }
  Transport& transport() { return *transport_; }
  const Request& request() const { return transport_->request(); }
  const Vars& vars() const { return vars_; }

  // The arena for the request's messages. It outlives the handler: freeing a request of
  // megabytes takes milliseconds, which the server spends after the answer is written.
  google::protobuf::Arena* arena() {
    if (!arena_->has_value()) arena_->emplace();
    return (*arena_)->get();
  }

  // The answer: status and body; its header fields are the reply header set of the record.
  int status() const { return status_; }
  void set_status(int status) { status_ = status; }
  std::string& body() { return body_; }

  // The body by Content-Type, the query, the path variables (codec.h).
  Result<void> BindBody(google::protobuf::Message* msg) const {
    return DecodeBody(transport_->request_header(), request().body, msg);
  }
  Result<void> BindQuery(google::protobuf::Message* msg) const {
    return DecodeQuery(request().raw_query(), msg);
  }
  Result<void> BindVars(google::protobuf::Message* msg) const { return DecodeVars(vars_, msg); }

  // Answers 200 with `reply` encoded by Accept; the codec's error when it cannot.
  Result<void> Reply(const google::protobuf::Message& reply) {
    if (auto ok =
            EncodeReply(transport_->request_header(), reply, &transport_->reply_header(), &body_);
        !ok) {
      return ok;
    }
    status_ = 200;
    return {};
  }

  // The codec a reply is encoded with, and 200 with a body it encoded already: for a handler
  // that keeps the bytes of a reply which seldom changes.
  const encoding::Codec& reply_codec() const { return ReplyCodec(transport_->request_header()); }
  void ReplyEncoded(const encoding::Codec& codec, std::string_view body) {
    SetContentType(&transport_->reply_header(), codec);
    body_.assign(body);
    status_ = 200;
  }

  // Answers `err` with the error encoding.
  void ReplyError(const Error& err) {
    status_ = EncodeError(transport_->request_header(), err, &transport_->reply_header(), &body_);
  }

 private:
  const Context& ctx_;
  Transport* transport_;
  const Vars& vars_;
  std::optional<RequestArena>* arena_;
  int status_ = 200;
  std::string body_;
};

}  // namespace ravelin::transport::http
