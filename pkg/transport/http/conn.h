#pragma once
// One connection of the HTTP server, from the accept to the close (the server's own; nothing
// outside this library includes it).

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "pkg/transport/http/request.h"
#include "pkg/transport/http/request_parser.h"
#include "pkg/transport/http/response.h"
#include "pkg/transport/http/route_context.h"
#include "pkg/transport/http/router.h"
#include "pkg/transport/request_arena.h"

namespace ravelin::transport::http {

struct ServerCore;

// A connection's socket is bound to its io_context's own executor: each operation of a
// composed read or write then copies and asks a plain executor, not a type-erased one.
using Socket =
    boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;
// A connection of a TLS port: the same socket under OpenSSL.
using TlsStream = boost::asio::ssl::stream<Socket>;

// One connection: reads a request, has it answered, writes the answer, and so on in order.
//
// Its state says what it waits for and which thread owns it, that is, may touch its socket
// and the request in progress: the connection's I/O thread, except while a worker runs the
// handler of a route dispatched to the pool and then writes the answer itself. A worker
// hands the connection back by starting an operation whose completion runs on the I/O
// thread (the next read, the rest of the answer), after which it touches nothing of it.
// Every move between states is checked against the table in conn.cc, and every touch of
// the socket against the owner of the state.
class Conn final : public std::enable_shared_from_this<Conn> {
 public:
  enum class State : uint8_t {
    kNew,            // accepted; its I/O thread has not taken it up yet
    kHandshaking,    // the TLS handshake, on a TLS port, before the first request
    kIdle,           // reading the next request's head, nothing of which had come yet
    kReadingHead,    // reading a head whose first bytes had come, with the one before or idle
    kContinuing,     // writing "100 Continue", which the client waits for to send the body
    kReadingBody,    // reading the body, plain or chunked
    kDiscarding,     // reading a body that no handler takes, and throwing it away
    kServingInline,  // the route's handler runs on the I/O thread (Dispatch::kInline)
    kDispatched,     // a worker runs the route's handler
    kAnswering,      // that worker writes the answer and starts what comes next, holding own_
    kWriting,        // the I/O thread writes the answer, or the part the socket did not take
    kLingering,      // shut for writing; reading until the client closes, for a while at most
    kClosed,
  };

  Conn(std::shared_ptr<ServerCore> core, Socket socket);
  ~Conn();

  // Called on the accepting thread: the connection's own I/O thread takes it from there.
  void Begin();

  // Any thread may ask: the executor never changes.
  Socket::executor_type executor() const { return executor_; }

  // On Stop, on the connection's I/O thread: a connection waiting for a request it has seen
  // nothing of yet, or still in its TLS handshake, is closed.
  void CloseIfIdle();

  // Closes the connection, whatever its state, once no I/O thread runs any more.
  void CloseStopped();

 private:
  using error_code = boost::system::error_code;

  enum class Answer { kNotFound, kRedirect, kRoute };

  // Who may touch the socket and the request in progress.
  enum class Owner : uint8_t { kIoThread, kWorker };
  static constexpr Owner OwnerOf(State s) {
    return s == State::kDispatched || s == State::kAnswering ? Owner::kWorker : Owner::kIoThread;
  }

  // What serving a request leaves to free once its answer is written, or its write started
  // when the socket took only part (the worker frees it after releasing own_): the arena of
  // the request's messages.
  struct Served {
    std::optional<transport::RequestArena> arena;
  };

  State state() const { return state_.load(std::memory_order_relaxed); }
  bool Closed() const { return state() == State::kClosed; }
  // Whether the calling thread owns the connection in its present state.
  bool OwnedHere() const {
    if (OwnerOf(state()) == Owner::kWorker) {
      return worker_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    return executor_.running_in_this_thread();
  }
  // Aborts when the calling thread does not own the connection: it could neither go on nor
  // close the connection without racing its owner.
  void CheckOwner() const {
    if (!OwnedHere()) NotOwned();
  }
  [[noreturn]] void NotOwned() const;
  // The socket, under TLS or not, to its owner.
  Socket& socket() {
    CheckOwner();
    return *tcp_;
  }
  // Moves to `next`, or, when the table has no such move, logs the fault and closes the
  // connection, and gives false: the caller stops there.
  [[nodiscard]] bool To(State next);
  // Moves to `next` and starts an operation with `start(stream, self)`, whose completion
  // runs on the I/O thread; the stream is the socket or, on a TLS port, the TLS stream. The
  // move comes first: once the operation has started, its completion may run before `start`
  // returns, so the calling thread touches nothing more.
  template <typename Start>
  void Await(State next, Start&& start) {
    std::shared_ptr<Conn> self = shared_from_this();
    // To has checked that this thread owned the connection; the start is its last touch.
    if (!To(next)) return;
    if (Socket* plain = std::get_if<Socket>(&stream_)) [[likely]] {
      return start(*plain, std::move(self));
    }
    StartTls(start, std::move(self));
  }
  // Out of the plain path's way, so that a plain connection's code stays as small as it was.
  template <typename Start>
  [[gnu::cold]] void StartTls(Start& start, std::shared_ptr<Conn> self) {
    start(std::get<TlsStream>(stream_), std::move(self));
  }

  using TimePoint = boost::asio::steady_timer::time_point;

  // On a TLS port: the handshake, due by the first head's time limit or kHandshakeTimeout.
  void Handshake();
  void OnHandshake(error_code ec);
  void HandshakeFailed(const error_code& ec);
  void ReadRequest();
  // Reads the head in `next` (kIdle or kReadingHead), the connection closed at `due` if the
  // head has not come whole by then.
  void ReadHead(State next, std::optional<TimePoint> due);
  // With a time limit on heads that runs from their first bytes, or on idling: waits for the
  // first bytes of the next head in kIdle, closing at `due` if none have come, then reads the
  // rest, due by `head_due` (none: from its first bytes on, if heads have a limit).
  void AwaitHead(std::optional<TimePoint> due, std::optional<TimePoint> head_due);
  void OnFirstBytes(std::optional<TimePoint> head_due);
  // `after` from now; none when it is no limit (zero or less, or too far to be a time point).
  static std::optional<TimePoint> Due(std::chrono::nanoseconds after);
  // The time limit of a wait: the connection is closed at `due` if it still waits for a head
  // and no other limit has been armed since (`arming` counts them). Only the I/O thread
  // touches the timer.
  void ArmAfterStart(std::shared_ptr<Conn> self, TimePoint due, uint64_t arming);
  void Arm(TimePoint due, uint64_t arming);
  void Disarm();
  void OnDue(uint64_t arming);
  void OnHeader(error_code ec);
  // Reads the head again past the empty lines in front of its request line, or with its
  // HTTP/1 minor version lowered to 1, or refuses it.
  void MendStart();
  void RouteRequest();
  // On a route behind the server's gate, as the head is read: false when the request is
  // refused and its answer started.
  bool Admitted();
  void ReadBody();
  // Reads the body of a request answered without it (no route, a redirect), throwing it away
  // as it comes, then answers; one longer than kMaxDiscardBytes is answered at once instead,
  // and the connection closed after the answer.
  void DiscardBody();
  void DiscardSome();
  void OnDiscarded(error_code ec);
  void Respond();
  // On the worker: runs the handler, then writes the answer holding own_.
  void ServeOnWorker();
  // Runs the route handler and writes its answer into out_.
  void Serve(Served* served);
  void Escaped(RouteContext& rc, std::string_view what);
  // Counts the request in progress, when the server counts requests; Counted ends it.
  void Counting();
  // Counts the request answered `status` under `op` (null: the unknown operation), when the
  // server counts requests.
  void Counted(OperationStats* op, int status);
  // Names the client in `tr`: the certificate's subject and the token's name.
  [[gnu::cold]] void NameClient(Transport* tr);
  bool IsHead() const { return req_.method == "HEAD"; }
  ConnectionField ConnectionFieldFor();
  // Writes out_ on the I/O thread.
  void WriteAnswer();
  // Writes out_ at once as far as the socket takes it (in kWriting, or kAnswering on the
  // worker), and hands the rest to the I/O thread; under TLS, hands it all.
  void Write();
  // Hands out_ from `written` on to the I/O thread.
  void WriteRest(size_t written);
  void AfterWrite();
  void OnReadError(error_code ec);
  // Answers a request that cannot be read further, and closes the connection.
  void Refuse(int status, std::string_view body);
  // Answers 413 with the error record, encoded as the request's Accept asks, and closes.
  void RefuseBody();
  // Closes our side for writing and reads until the client closes too, for a while at
  // most: closing with unread input would reset the connection and could lose the answer.
  void Linger();
  void StartLinger();
  void Drain();
  void Close();
  void CloseSocket();

  std::shared_ptr<ServerCore> core_;
  const Socket::executor_type executor_;  // the socket's
  const Context& run_ctx_;                // its I/O thread's, in core_
  std::variant<Socket, TlsStream> stream_;
  Socket* tcp_;  // in stream_
  // Atomic only so that the checks are defined on the wrong thread too; the handovers
  // (the pool's queue, Asio's operations, own_) order what the owners do.
  std::atomic<State> state_{State::kNew};
  std::atomic<std::thread::id> worker_;  // the worker of kDispatched and kAnswering
  boost::beast::flat_buffer buf_;
  std::optional<RequestParser> parser_;
  Request req_;
  std::vector<Header::Field> fields_;
  PathSegments segs_;
  Vars vars_;
  Answer answer_ = Answer::kNotFound;
  const Route* route_ = nullptr;
  std::string location_;
  std::string out_;
  bool keep_alive_ = true;
  uint64_t discarded_ = 0;  // of the request's body
  // Held by the worker in kAnswering, and by the closes that come from outside the
  // connection's own course (CloseIfIdle, CloseStopped), so that they never touch the socket
  // while the worker does.
  std::mutex own_;
  std::optional<boost::asio::steady_timer> linger_;
  // The time limit of the head or of the idling awaited, made at its first use; each arming
  // is counted, so that a wait that completed before its timer was moved on does nothing.
  std::optional<boost::asio::steady_timer> due_;
  // Atomic because a worker counts the arming of the next request's wait while a completion
  // of an earlier arming's timer, one that had come due as the head came, may still read it.
  std::atomic<uint64_t> armings_{0};
  bool first_request_ = true;
  // When the request in progress began to be answered, if the server counts requests.
  RequestStats::Started began_{};
  // On a TLS port with a limit on heads: when the first head is due, from the accept, so
  // that the handshake counts against it.
  std::optional<TimePoint> first_head_due_;
  // The name of the request's accepted bearer token, on a guarded route.
  std::string token_name_;
  // The subject of the client certificate that the handshake verified, on a port of mutual
  // TLS; the same for every request of the connection.
  std::string certificate_subject_;
  std::array<char, 4096> drain_{};
};

}  // namespace ravelin::transport::http
