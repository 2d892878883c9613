/*
 * Takes the trace ID from the span in the context, writes it to the request header, and hands the
 * inner handler a context from which FromContext reads it back. The span must already be there, so
 * a step such as ServerTracing has to run outside this one.
 */
#include "pkg/middleware/requestid/requestid.h"

#include <utility>

#include "pkg/trace/span.h"
#include "pkg/transport/transport.h"

namespace ravelin::middleware::requestid {
namespace {

struct Stored {
  std::string header;
  std::string id;
};

const ContextKey<Stored> kRequestIDKey("middleware.requestid");

}  // namespace

Middleware Server(std::string header) {
  return [header = std::move(header)](Handler next) -> Handler {
    return
        [header, next = std::move(next)](const Context& ctx, const google::protobuf::Message& req,
                                         google::protobuf::Message* reply) -> Result<void> {
          const trace::SpanContext* span = trace::SpanFromContext(ctx);
          std::string id = span != nullptr ? span->TraceIDHex() : std::string(32, '0');
          // Without a server transport there is no header to set, but the id is still stored.
          if (transport::Transporter* tr = transport::FromServerContext(ctx)) {
            tr->request_header().Set(header, id);
          }
          // Moves id away, so the header must be set before this.
          return next(WithValue(ctx, kRequestIDKey, Stored{header, std::move(id)}), req, reply);
        };
  };
}

const std::string* FromContext(const Context& ctx, HeaderStrKey key) {
  // The name must match byte for byte: an id stored under "Trace-ID" is not found under
  // "trace-id".
  const Stored* s = ctx.Value(kRequestIDKey);
  return s != nullptr && s->header == key.name ? &s->id : nullptr;
}

}  // namespace ravelin::middleware::requestid
