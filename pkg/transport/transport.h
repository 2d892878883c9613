#pragma once
// What both servers put into every request context: the transport record, with the header
// sets of the request and of the reply.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace ravelin::transport {

enum class Kind { kHTTP, kGRPC };

// Where a request's handler runs. Handlers that may wait (on a lock, a child process, a peer)
// run on the worker pool, never on a thread that moves the bytes: kServe for those that
// finish promptly, kWait for those that may wait up to their deadline. kInline runs on the
// transport's own thread and is only for handlers that never wait: a probe, a read of what
// the process holds. It saves the hand-off to a worker, which costs more than such a handler.
enum class Dispatch { kServe, kWait, kInline };

// "http" or "grpc".
std::string_view KindName(Kind kind);

// A set of header fields: keys with their values in order. HTTP header sets compare keys
// without regard to case and keep them in canonical form ("content-type" is kept as
// "Content-Type"); gRPC metadata keys are kept in lower case.
class Header {
 public:
  enum class KeyForm { kCanonical, kLower };
  explicit Header(KeyForm form = KeyForm::kCanonical) : form_(form) {}

  struct Field {
    // A field of one value. Not `values{std::move(value)}`: a list made from braces copies
    // its elements.
    Field(std::string k, std::string value) : key(std::move(k)) {
      values.push_back(std::move(value));
    }
    std::string key;
    std::vector<std::string> values;
  };
  // A set holding `fields` as they are: their keys must be distinct and in stored form. For
  // a parser that groups what it reads, where adding field by field would compare every key
  // with every other.
  Header(KeyForm form, std::vector<Field> fields) : form_(form), fields_(std::move(fields)) {}

  // The first value of `key`, or empty.
  std::string_view Get(std::string_view key) const;
  // Every value of `key`, in order; empty when there is none.
  std::vector<std::string> Values(std::string_view key) const;
  // Replaces every value of `key` with `value`.
  void Set(std::string_view key, std::string value);
  // Appends `value` to the values of `key`.
  void Add(std::string_view key, std::string value);
  void Del(std::string_view key);
  // The keys in the order they were first added, in stored form.
  std::vector<std::string> Keys() const;
  bool empty() const { return fields_.empty(); }

  const std::vector<Field>& fields() const { return fields_; }

 private:
  const Field* Find(std::string_view key) const;
  Field* Find(std::string_view key);
  // A field of `key`, which the set does not hold yet, with `value`.
  void Append(std::string_view key, std::string value);

  KeyForm form_;
  std::vector<Field> fields_;
};

// "content-type" → "Content-Type": the first letter and every letter after a hyphen in upper
// case, the others in lower case. A key holding a byte that no header name may hold (a
// blank, a control, a separator) is returned unchanged.
std::string CanonicalHeaderKey(std::string_view key);

// Who asked, besides the peer's address (Transporter::peer), as far as the server knows: for
// log lines and audit records. Each field is empty where there is nothing to say.
struct Identity {
  // The subject of the client certificate that TLS verified, "CN=orchestrator,O=example".
  std::string certificate_subject;
  // The name of the accepted bearer token: the first 12 hex digits of its SHA-256, never the
  // token.
  std::string token_name;
};

// The transport record of one request. The server makes it before the handler runs; the
// handler and the middleware may change the operation and the reply header set, which the
// server writes on the answer (HTTP) or sends as the response headers (gRPC) when not empty.
class Transporter {
 public:
  Transporter(Kind kind, std::string endpoint, std::string operation, Header request_header,
              Header reply_header)
      : kind_(kind),
        endpoint_(std::move(endpoint)),
        operation_(std::move(operation)),
        request_header_(std::move(request_header)),
        reply_header_(std::move(reply_header)) {}
  virtual ~Transporter() = default;

  Kind kind() const { return kind_; }
  const std::string& endpoint() const { return endpoint_; }
  // The route's path template at first (HTTP), then the full gRPC method name of the
  // operation, such as "/ipvs.v1.Ipvs/CreateIpvsCluster".
  const std::string& operation() const { return operation_; }
  void set_operation(std::string op) { operation_ = std::move(op); }
  // The address of the client: "192.0.2.7:40312", "[2001:db8::7]:40312"; empty when unknown.
  // Each transport gives it from where it knows it (the connection, the call).
  virtual std::string_view peer() const { return {}; }
  Header& request_header() { return request_header_; }
  const Header& request_header() const { return request_header_; }
  Header& reply_header() { return reply_header_; }
  const Header& reply_header() const { return reply_header_; }
  Identity& identity() { return identity_; }
  const Identity& identity() const { return identity_; }

 private:
  Kind kind_;
  std::string endpoint_;
  std::string operation_;
  Header request_header_;
  Header reply_header_;
  Identity identity_;
};

// What the application runner starts and stops: the HTTP and gRPC servers and the health
// server.
class Server {
 public:
  virtual ~Server() = default;
  // Serves until stopped; no error after an orderly stop, the error that ended serving
  // otherwise.
  virtual Result<void> Start(const Context& ctx) = 0;
  // Ends serving, bounded by `ctx`, and makes Start return.
  virtual Result<void> Stop(const Context& ctx) = 0;
};

// A server with a listening socket of its own.
class Endpointer {
 public:
  virtual ~Endpointer() = default;
  // Opens the listening socket on first use and gives the server's endpoint URL
  // ("http://10.0.0.5:8000", "grpc://10.0.0.5:9000"); the same URL afterwards.
  virtual Result<std::string> Endpoint() = 0;
};

// A context carrying `tr`. The record belongs to one request; only that request's handler
// and middleware touch it, one at a time.
Context NewServerContext(const Context& ctx, std::shared_ptr<Transporter> tr);

// The record of the request `ctx` belongs to, or nullptr.
Transporter* FromServerContext(const Context& ctx);

// The client's address of the request `ctx` belongs to; empty outside a request.
std::string_view PeerOf(const Context& ctx);

// A gRPC peer URI ("ipv4:192.0.2.7:40312", "ipv6:[2001:db8::7]:40312", with the brackets
// percent-encoded or not, or "fd:N" for a connection handed to grpc++ as a descriptor, whose
// peer is then asked of the socket) as an address in the form of Transporter::peer; any
// other ("unix:/run/x.sock", a descriptor that is no socket) as it is.
std::string GrpcPeerAddress(std::string_view uri);

}  // namespace ravelin::transport
