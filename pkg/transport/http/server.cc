#include "pkg/transport/http/server.h"

#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <thread>
#include <utility>

#include "pkg/procs/worker_pool.h"
#include "pkg/transport/http/conn.h"
#include "pkg/transport/http/io_loop.h"
#include "pkg/transport/http/server_core.h"
#include "pkg/transport/http/tls_context.h"

namespace ravelin::transport::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// A route counted under its operation when the server counts requests.
void AddRoute(ServerCore& core, std::string method, std::string path_template,
              RouteHandler handler, Dispatch dispatch, bool guarded) {
  OperationStats* stats = nullptr;
  if (core.options.stats != nullptr) {
    stats = core.options.stats->Operation(OperationName(method, path_template));
  }
  core.router.Add(std::move(method), std::move(path_template), std::move(handler), dispatch,
                  guarded, stats);
}

}  // namespace

std::string OperationName(std::string_view method, std::string_view path_template) {
  return fmt::format("{} {}", method, path_template);
}

bool Server::Routes(std::string_view method, std::string_view path) const {
  PathSegments segs;
  Vars vars;
  return SplitPath(path, &segs) &&
         core_->router.Find(method, path, segs, "", &vars).kind != Match::kNone;
}

size_t ServerCore::IoOf(const Conn* c) const {
  const asio::io_context* io = &c->executor().context();
  size_t i = 0;
  while (i + 1 < ios.size() && ios[i].get() != io) ++i;
  return i;
}

void ServerCore::Register(Conn* c) {
  std::lock_guard lock(mu);
  conns.insert(c);
  if (!io_conns.empty()) ++io_conns[IoOf(c)];
}

void ServerCore::Unregister(Conn* c) {
  std::lock_guard lock(mu);
  conns.erase(c);
  if (!io_conns.empty()) --io_conns[IoOf(c)];
  if (conns.empty()) cv.notify_all();
}

size_t PickIoThread(std::span<const int> open) {
  size_t fewest = 0;
  for (size_t i = 0; i < open.size(); ++i) {
    if (open[i] < kConnsPerIoThread) return i;
    if (open[i] < open[fewest]) fewest = i;
  }
  return fewest;
}

size_t ServerCore::NextIo() {
  std::lock_guard lock(mu);
  return PickIoThread(io_conns);
}

bool ServerCore::Full() const {
  const int most = options.limits.max_connections;
  if (most <= 0) return false;
  std::lock_guard lock(mu);
  return conns.size() >= static_cast<size_t>(most);
}

void ServerCore::Accept() {
  asio::io_context& io = *ios[NextIo()];
  acceptor->async_accept(io, [self = shared_from_this()](error_code ec, Socket socket) {
    if (!self->acceptor->is_open() || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or memory, most likely: try again after a pause that grows.
      self->accept_delay = std::clamp(self->accept_delay * 2, std::chrono::milliseconds(5),
                                      std::chrono::milliseconds(1000));
      self->log.Errorf("[HTTP] accept error: {}; retrying in {}ms", ec.message(),
                       self->accept_delay.count());
      self->accept_retry->expires_after(self->accept_delay);
      self->accept_retry->async_wait([self](error_code wait_ec) {
        if (!wait_ec) self->Accept();
      });
      return;
    }
    self->accept_delay = std::chrono::milliseconds(0);
    error_code ignored;
    // Accepted and closed rather than left in the backlog, which would fill and hold up the
    // clients that the connections open leave room for.
    if (self->Full()) {
      socket.close(ignored);
      return self->Accept();
    }
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<Conn>(self, std::move(socket))->Begin();
    self->Accept();
  });
}

Server::Server(Options options)
    : chain_(middleware::Chain(options.middleware)),
      core_(std::make_shared<ServerCore>(std::move(options))) {}

Server::Server(Options options, std::shared_ptr<const Gate> gate) : Server(std::move(options)) {
  core_->gate = std::move(gate);
}

Server::~Server() {
  ServerCore& c = *core_;
  c.draining = true;
  std::unique_lock lock(c.mu);
  c.stop_done = true;
  c.cv.notify_all();
  c.cv.wait(lock, [&] { return !c.serving; });
}

void Server::Route(std::string method, std::string path_template, RouteHandler handler,
                   http::Dispatch dispatch) {
  AddRoute(*core_, std::move(method), std::move(path_template), std::move(handler), dispatch,
           /*guarded=*/false);
}

void Server::Route(std::string method, std::string path_template, GuardedHandler guarded,
                   http::Dispatch dispatch) {
  AddRoute(*core_, std::move(method), std::move(path_template), std::move(guarded.handler),
           dispatch, /*guarded=*/true);
}

Result<std::string> Server::Endpoint() {
  ServerCore& c = *core_;
  std::lock_guard lock(c.mu);
  if (!c.endpoint.empty()) return c.endpoint;
  if (c.options.tls && c.tls == nullptr) {
    auto tls = NewTlsContext(*c.options.tls);
    if (!tls) return Fail(tls.error());
    c.tls = std::move(*tls);
  }
  Result<Listener> l = Listen(c.options.network, c.options.address);
  if (!l) return Fail(l.error());
  Result<std::string> url = EndpointURL(c.options.tls ? "https" : "http", c.options.address, *l);
  if (!url) return Fail(url.error());
  c.local_address = l->address();
  c.listener = std::move(*l);
  c.endpoint = *url;
  return *url;
}

Result<void> Server::Start(const Context& ctx) {
  if (Result<std::string> ep = Endpoint(); !ep) return Fail(ep.error());
  // Held to the end: the destructor may let go of the server's own reference while this
  // function is still leaving.
  const std::shared_ptr<ServerCore> core = core_;
  ServerCore& c = *core;
  std::unique_lock lock(c.mu);
  if (c.stopping || c.serving || !c.listener) return {};
  sockaddr_storage local{};
  socklen_t len = sizeof(local);
  ::getsockname(c.listener->fd(), reinterpret_cast<sockaddr*>(&local), &len);
  int io_threads = std::max(1, procs::WorkerPoolSize());
  for (int i = 0; i < io_threads; ++i) {
    c.ios.push_back(std::make_unique<asio::io_context>(1));
    // A timer makes the context's poller (an epoll, an eventfd, a timerfd) now rather than at
    // the thread's first connection: the descriptors the server holds are settled at start,
    // and a thread first given a connection when none are left does not fail for them.
    asio::steady_timer made_poller(*c.ios.back());
  }
  c.io_conns.assign(c.ios.size(), 0);
  c.acceptor = std::make_unique<tcp::acceptor>(*c.ios[0]);
  c.accept_retry = std::make_unique<asio::steady_timer>(*c.ios[0]);
  error_code ec;
  c.acceptor->assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), c.listener->fd(), ec);
  if (ec)
    return Fail(fmt::format("listen {} {}: {}", c.options.network, c.local_address, ec.message()));
  c.listener->Release();
  c.listener.reset();
  std::vector<CancelFunc> io_cancels;
  for (size_t i = 0; i < c.ios.size(); ++i) {
    auto [io_ctx, cancel] = WithCancel(ctx);
    c.io_ctx.push_back(std::move(io_ctx));
    io_cancels.push_back(std::move(cancel));
  }
  c.serving = true;
  lock.unlock();

  c.log.Infof("[HTTP] server listening on: {}", c.local_address);
  c.Accept();
  std::vector<std::thread> threads;
  // A lone I/O thread does not poll: on one CPU it would take the time of the worker that
  // serves its request.
  const std::chrono::nanoseconds spin = io_threads > 1 ? kIoSpin : std::chrono::nanoseconds(0);
  for (auto& io : c.ios) {
    threads.emplace_back([&c, io = io.get(), spin] {
      auto work = asio::make_work_guard(*io);
      for (;;) {
        try {
          RunIoThread(*io, spin);
          return;
        } catch (const std::exception& e) {
          c.log.Errorf("[HTTP] I/O thread: {}", e.what());
        }
      }
    });
  }

  lock.lock();
  c.cv.wait(lock, [&] { return c.stop_done; });
  lock.unlock();
  c.io_stopped = true;
  for (auto& io : c.ios) io->stop();
  for (std::thread& t : threads) t.join();
  // Whatever is still open is closed now, and the handlers it leaves are run, so that the
  // connections they hold go. A connection whose handler still runs on the pool goes when
  // the handler ends.
  error_code ignored;
  c.acceptor->close(ignored);
  std::vector<std::shared_ptr<Conn>> open;
  lock.lock();
  for (Conn* conn : c.conns) {
    if (auto sp = conn->weak_from_this().lock()) open.push_back(std::move(sp));
  }
  lock.unlock();
  for (const auto& conn : open) conn->CloseStopped();
  open.clear();
  for (auto& io : c.ios) {
    io->restart();
    io->poll();
  }
  for (const CancelFunc& cancel : io_cancels) cancel();
  lock.lock();
  c.serving = false;
  c.cv.notify_all();
  return {};
}

Result<void> Server::Stop(const Context& ctx) {
  ServerCore& c = *core_;
  c.log.Info("[HTTP] server stopping");
  {
    std::lock_guard lock(c.mu);
    c.stopping = true;
    if (!c.serving) {
      c.listener.reset();
      c.stop_done = true;
      c.cv.notify_all();
      return {};
    }
  }
  c.draining = true;
  asio::post(*c.ios[0], [core = core_] {
    error_code ignored;
    core->acceptor->close(ignored);
    core->accept_retry->cancel();
    std::lock_guard lock(core->mu);
    core->acceptor_closed = true;
    core->cv.notify_all();
  });
  {
    std::lock_guard lock(c.mu);
    for (Conn* conn : c.conns) {
      asio::post(conn->executor(), [weak = conn->weak_from_this()] {
        if (auto sp = weak.lock()) sp->CloseIfIdle();
      });
    }
  }
  DoneCallback ended = ctx.OnDone([core = core_] {
    std::lock_guard lock(core->mu);
    core->cv.notify_all();
  });
  std::unique_lock lock(c.mu);
  c.cv.wait(lock, [&] { return (c.conns.empty() && c.acceptor_closed) || ctx.Done(); });
  bool drained = c.conns.empty() && c.acceptor_closed;
  c.stop_done = true;
  c.cv.notify_all();
  lock.unlock();
  if (drained) return {};
  return Fail(ctx.Err().value_or(ErrCanceled()));
}

}  // namespace ravelin::transport::http
