#pragma once
// What an HTTP server shares with its connections: the options, the routes, the I/O
// threads' contexts, the listening socket, and the connections open, which Stop waits for.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/log/log.h"
#include "pkg/log/window_limit.h"
#include "pkg/procs/pool.h"
#include "pkg/transport/http/gate.h"
#include "pkg/transport/http/options.h"
#include "pkg/transport/http/router.h"
#include "pkg/transport/listener.h"

namespace ravelin::transport::http {

class Conn;

struct ServerCore : std::enable_shared_from_this<ServerCore> {
  explicit ServerCore(Options o)
      : options(std::move(o)),
        log(options.logger ? options.logger : log::Global()),
        pool(options.pool ? options.pool : procs::NewWorkerPool()) {}

  // Accepts the next connection onto the next I/O thread, and so on.
  void Accept();
  // Whether as many connections are open as the options allow.
  bool Full() const;
  void Register(Conn* c);
  void Unregister(Conn* c);

  const Options options;
  const log::Helper log;
  const std::shared_ptr<procs::WorkerPool> pool;
  Router router;

  // Failed TLS handshakes: a warning a second at most, which any client can cause.
  log::WindowLimit handshake_failures{1, std::chrono::seconds(1)};

  // The check of guarded routes; none: they are open. Set before the server starts.
  std::shared_ptr<const Gate> gate;
  // Made with the listening socket when the options ask for TLS, read-only afterwards.
  std::unique_ptr<boost::asio::ssl::context> tls;
  // Set by Start before the first connection is accepted, read-only afterwards.
  Context run_ctx = Context::Background();
  std::vector<std::unique_ptr<boost::asio::io_context>> ios;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
  std::unique_ptr<boost::asio::steady_timer> accept_retry;
  std::chrono::milliseconds accept_delay{0};
  size_t next_io = 0;
  std::atomic<bool> draining{false};
  // Set once Start stops the I/O threads: answers finished on the pool afterwards are dropped,
  // since nothing would complete their writes.
  std::atomic<bool> io_stopped{false};

  mutable std::mutex mu;
  std::condition_variable cv;
  std::optional<Listener> listener;  // until Start hands it to the acceptor
  std::string endpoint;
  std::string local_address;
  bool stopping = false;   // Stop has begun
  bool stop_done = false;  // Stop has finished waiting; Start may return
  bool serving = false;    // Start is between opening and returning
  bool acceptor_closed = false;
  std::set<Conn*> conns;
};

}  // namespace ravelin::transport::http
