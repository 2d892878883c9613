#pragma once
// One connection of the HTTP server, from the accept to the close (the server's own; nothing
// outside this library includes it).

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

// One connection: reads a request, has it answered, writes the answer, and so on in order.
// Every member is touched by one thread at a time: the I/O thread of the connection, or the
// worker that runs the handler and writes its answer while no operation of the connection
// is pending on the I/O thread.
class Conn final : public std::enable_shared_from_this<Conn> {
 public:
  Conn(std::shared_ptr<ServerCore> core, Socket socket);
  ~Conn();

  // Called on the accepting thread: the connection's own I/O thread takes it from there.
  void Begin();

  Socket::executor_type executor() { return socket_.get_executor(); }

  // On Stop: a connection waiting for a request it has seen nothing of yet is closed.
  void CloseIfIdle();

  // Closes the connection when no I/O thread runs any more.
  void CloseStopped();

  void Close();

 private:
  using error_code = boost::system::error_code;

  enum class Answer { kNotFound, kRedirect, kRoute };

  // What serving a request leaves to free once its answer is written, or its write started
  // when the socket took only part (the worker frees it after releasing own_): the arena of
  // the request's messages.
  struct Served {
    std::optional<transport::RequestArena> arena;
  };

  void ReadRequest();
  void ReadHeader();
  void OnHeader(error_code ec);
  void RouteRequest();
  void ReadBody();
  void Respond();
  // Runs the route handler and writes its answer into out_.
  void Serve(Served* served);
  void Escaped(RouteContext& rc, std::string_view what);
  bool IsHead() const { return req_.method == "HEAD"; }
  ConnectionField ConnectionFieldFor();
  // Writes the answer: at once as far as the socket takes it, the rest when it can. Called on
  // the connection's I/O thread, or on the worker that made the answer while it holds own_;
  // either way nothing else touches the connection meanwhile. The operations it starts
  // complete on the I/O thread.
  void Write();
  void AfterWrite();
  void OnReadError(error_code ec);
  // Answers a request that cannot be read further, and closes the connection.
  void Refuse(int status, std::string_view body);
  // Closes our side for writing and reads until the client closes too, for a while at
  // most: closing with unread input would reset the connection and could lose the answer.
  void Linger();
  void Drain();

  std::shared_ptr<ServerCore> core_;
  Socket socket_;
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
  bool idle_ = false;
  // Held by a worker while it writes its answer and starts the next read, and by the closes
  // that other threads ask for, so that they never touch the socket at the same time.
  std::mutex own_;
  std::optional<boost::asio::steady_timer> linger_;
  std::array<char, 4096> drain_{};
};

}  // namespace ravelin::transport::http
