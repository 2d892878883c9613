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
#include <span>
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

// How many connections an I/O thread takes before the next thread is given any (NextIo).
// More packs a light load tighter (a one-thread client at 16 connections on 15 I/O threads:
// 63k /healthz per second at one connection a thread, 82k at 4, 112k at 8), but at 8 a client
// of 4 threads at 16 connections gets only half of 4 CPUs (219k, against 391k at 4).
inline constexpr int kConnsPerIoThread = 4;

// Given the connections open on each I/O thread, the index of the one for the next
// connection: the first holding fewer than kConnsPerIoThread, else the first of those holding
// fewest. A thread that serves one connection sleeps after each answer and is woken for the
// next request, a context switch per request; one that serves a few finds another request
// ready more often. So a light load (a client of one thread at 16 connections, on 15 I/O
// threads) goes to a few threads kept busy, and many connections are spread evenly over all.
size_t PickIoThread(std::span<const int> open);

struct ServerCore : std::enable_shared_from_this<ServerCore> {
  explicit ServerCore(Options o)
      : options(std::move(o)),
        log(options.logger ? options.logger : log::Global()),
        pool(options.pool ? options.pool : procs::NewWorkerPool()) {}

  // Accepts the next connection onto the I/O thread that NextIo picks, and so on.
  void Accept();
  // The I/O thread for the next connection (PickIoThread).
  size_t NextIo();
  // The index in `ios` of the I/O thread that `c` runs on.
  size_t IoOf(const Conn* c) const;
  // The context that the requests of `c` are made from: its I/O thread's.
  const Context& RunContextOf(const Conn* c) const { return io_ctx[IoOf(c)]; }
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
  // Set by Start before the first connection is accepted, read-only afterwards: the I/O
  // threads, and for each a child of the context Start was given, which its requests'
  // contexts are made from. Made from one context that every thread shared, each request
  // wrote the reference counts of that one context: a cache line that went from CPU to CPU.
  std::vector<std::unique_ptr<boost::asio::io_context>> ios;
  std::vector<Context> io_ctx;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
  std::unique_ptr<boost::asio::steady_timer> accept_retry;
  std::chrono::milliseconds accept_delay{0};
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
  std::vector<int> io_conns;  // the connections open on each I/O thread, by index in `ios`
};

}  // namespace ravelin::transport::http
