#include "pkg/transport/http/server.h"

#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include "pkg/middleware/recovery.h"
#include "pkg/procs/worker_pool.h"
#include "pkg/transport/http/response.h"
#include "pkg/transport/listener.h"

namespace ravelin::transport::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
// A connection's socket is bound to its io_context's own executor: each operation of a
// composed read or write then copies and asks a plain executor, not a type-erased one.
using Socket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// Bodies grow as they arrive; a declared length reserves at most this much up front, so a
// length that is never sent costs nothing.
constexpr uint64_t kMaxBodyReserve = 1 << 20;
// Beast reads as much as the buffer has room for, and at least 512 bytes; after a header the
// room is about that, so a body is read with room for this much instead.
constexpr uint64_t kBodyReadSize = 64 << 10;
// Fields are grouped by a linear search up to this many, by an index beyond.
constexpr size_t kLinearFields = 32;
// The room a request's fields get with the first of them.
constexpr size_t kFirstFields = 8;
// How long a closing connection keeps reading what the client still sends, so that the
// last answer is not lost to a reset.
constexpr auto kLinger = std::chrono::milliseconds(500);

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return Lower(x) == Lower(y); });
}

// Reads one request: the request line into `req`, the header fields grouped by canonical
// key, the body (plain or chunked) into `req->body`. Trailer fields are dropped.
class RequestParser final : public bhttp::basic_parser<true> {
 public:
  RequestParser(Request* req, std::vector<Header::Field>* fields) : req_(req), fields_(fields) {
    header_limit(kMaxHeaderBytes);
    // No limit. Not boost::none: Beast 1.74 compares a body's length with the optional
    // limit itself, and every length is greater than an empty optional.
    body_limit(std::numeric_limits<std::uint64_t>::max());
  }

  bool expect_continue() const { return expect_continue_; }

 private:
  void on_request_impl(bhttp::verb, beast::string_view method, beast::string_view target,
                       int version, error_code&) override {
    req_->method.assign(method.data(), method.size());
    req_->target.assign(target.data(), target.size());
    req_->version = version;
  }

  void on_response_impl(int, beast::string_view, int, error_code&) override {}

  void on_field_impl(bhttp::field name, beast::string_view name_text, beast::string_view value,
                     error_code&) override {
    if (is_header_done()) return;
    std::string_view v(value.data(), value.size());
    if (name == bhttp::field::expect && EqualFold(v, "100-continue")) expect_continue_ = true;
    std::string key = CanonicalHeaderKey(std::string_view(name_text.data(), name_text.size()));
    if (Header::Field* f = Find(key)) {
      f->values.emplace_back(v);
      return;
    }
    // Room for a usual request's fields and the few that the server's middleware adds, so
    // that the list is not grown and moved field by field.
    if (fields_->empty()) fields_->reserve(kFirstFields);
    fields_->emplace_back(std::move(key), std::string(v));
    if (!index_.empty()) {
      index_.emplace(fields_->back().key, fields_->size() - 1);
    } else if (fields_->size() > kLinearFields) {
      for (size_t i = 0; i < fields_->size(); ++i) index_.emplace((*fields_)[i].key, i);
    }
  }

  void on_header_impl(error_code&) override {}

  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    if (length) req_->body.reserve(std::min(*length, kMaxBodyReserve));
  }

  std::size_t on_body_impl(beast::string_view body, error_code&) override {
    req_->body.append(body.data(), body.size());
    return body.size();
  }

  void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}

  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, error_code&) override {
    req_->body.append(body.data(), body.size());
    return body.size();
  }

  void on_finish_impl(error_code&) override {}

  Header::Field* Find(const std::string& key) {
    if (!index_.empty()) {
      auto it = index_.find(key);
      return it == index_.end() ? nullptr : &(*fields_)[it->second];
    }
    for (Header::Field& f : *fields_) {
      if (f.key == key) return &f;
    }
    return nullptr;
  }

  Request* req_;
  std::vector<Header::Field>* fields_;
  std::unordered_map<std::string, size_t> index_;
  bool expect_continue_ = false;
};

// Turns an absolute-form target ("http://host/a?b") into origin form ("/a?b"); false for a
// target of any other form.
bool OriginForm(std::string* target) {
  if (target->starts_with('/')) return true;
  size_t scheme = target->find("://");
  if (scheme == std::string::npos) return false;
  std::string_view s = std::string_view(*target).substr(0, scheme);
  if (!EqualFold(s, "http") && !EqualFold(s, "https")) return false;
  size_t end = target->find_first_of("/?", scheme + 3);
  if (end == std::string::npos) {
    *target = "/";
  } else if ((*target)[end] == '?') {
    *target = "/" + target->substr(end);
  } else {
    target->erase(0, end);
  }
  return true;
}

// True when `path` is in clean form: no empty, "." or ".." segment (a trailing slash is
// fine).
bool IsClean(std::string_view path) {
  size_t i = 1;
  while (i < path.size()) {
    size_t slash = std::min(path.find('/', i), path.size());
    std::string_view seg = path.substr(i, slash - i);
    if (seg == "." || seg == ".." || (seg.empty() && slash < path.size())) return false;
    i = slash + 1;
  }
  return true;
}

class Conn;

}  // namespace

struct ServerCore : std::enable_shared_from_this<ServerCore> {
  explicit ServerCore(Options o)
      : options(std::move(o)),
        log(options.logger ? options.logger : log::Global()),
        pool(options.pool ? options.pool : procs::NewWorkerPool()) {}

  void Accept();
  void Register(Conn* c);
  void Unregister(Conn* c);

  const Options options;
  const log::Helper log;
  const std::shared_ptr<procs::WorkerPool> pool;
  Router router;

  // Set by Start before the first connection is accepted, read-only afterwards.
  Context run_ctx = Context::Background();
  std::vector<std::unique_ptr<asio::io_context>> ios;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<asio::steady_timer> accept_retry;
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

namespace {

// One connection: reads a request, has it answered, writes the answer, and so on in order.
// Every member is touched by one thread at a time: the I/O thread of the connection, or the
// worker that runs the handler and writes its answer while no operation of the connection
// is pending on the I/O thread.
class Conn final : public std::enable_shared_from_this<Conn> {
 public:
  Conn(std::shared_ptr<ServerCore> core, Socket socket)
      : core_(std::move(core)), socket_(std::move(socket)) {
    error_code ignored;
    // Writes are tried at once from whichever thread has the answer (Write).
    socket_.non_blocking(true, ignored);
    core_->Register(this);
  }
  ~Conn() { core_->Unregister(this); }

  // Called on the accepting thread: the connection's own I/O thread takes it from there.
  void Begin() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->ReadRequest(); });
  }

  Socket::executor_type executor() { return socket_.get_executor(); }

  // On Stop: a connection waiting for a request it has seen nothing of yet is closed.
  void CloseIfIdle() {
    std::lock_guard lock(own_);
    if (idle_) Close();
  }

  // Closes the connection when no I/O thread runs any more.
  void CloseStopped() {
    std::lock_guard lock(own_);
    Close();
  }

  void Close() {
    error_code ignored;
    if (linger_) linger_->cancel();
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  enum class Answer { kNotFound, kRedirect, kRoute };

  void ReadRequest() {
    if (core_->draining && buf_.size() == 0) return Close();
    req_.body.clear();
    fields_.clear();
    parser_.emplace(&req_, &fields_);
    idle_ = buf_.size() == 0;
    // A plain read, not a wait for readability first. This Asio takes a socket as drained only
    // when a read returns nothing, so the read is tried at once and mostly finds nothing yet
    // (one recvfrom); a wait would re-arm the descriptor with epoll_ctl every time instead.
    ReadHeader();
  }

  void ReadHeader() {
    bhttp::async_read_header(
        socket_, buf_, *parser_,
        [self = shared_from_this()](error_code ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(error_code ec) {
    idle_ = false;
    if (ec) return OnReadError(ec);
    keep_alive_ = parser_->keep_alive();
    if (!OriginForm(&req_.target) || !SplitPath(req_.path(), &segs_)) {
      return Refuse(400, "400 Bad Request");
    }
    RouteRequest();
    if (parser_->is_done()) return Respond();
    bool expects = parser_->expect_continue() && req_.version >= 11;
    if (expects && answer_ != Answer::kRoute) {
      // The client holds the body back until told to send it; it is not needed.
      keep_alive_ = false;
      return Respond();
    }
    if (!expects) return ReadBody();
    asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](error_code write_ec, size_t) {
                        if (write_ec) return self->Close();
                        self->ReadBody();
                      });
  }

  void RouteRequest() {
    std::string_view path = req_.path();
    if (!IsClean(path)) {
      answer_ = Answer::kRedirect;
      location_ = CleanPath(path);
      if (std::string_view q = req_.raw_query(); !q.empty()) {
        location_ += '?';
        location_ += q;
      }
      return;
    }
    Match m = core_->router.Find(req_.method, path, segs_, req_.raw_query(), &vars_);
    switch (m.kind) {
      case Match::kNone:
        answer_ = Answer::kNotFound;
        return;
      case Match::kRedirect:
        answer_ = Answer::kRedirect;
        location_ = std::move(m.location);
        return;
      case Match::kRoute:
        answer_ = Answer::kRoute;
        route_ = m.route;
        return;
    }
  }

  void ReadBody() {
    // A body of megabytes took one read per 512 bytes. The room goes again once the body is
    // in, so an idle connection keeps no more than before.
    buf_.reserve(buf_.size() +
                 static_cast<size_t>(std::min(
                     parser_->content_length_remaining().value_or(kBodyReadSize), kBodyReadSize)));
    bhttp::async_read(socket_, buf_, *parser_, [self = shared_from_this()](error_code ec, size_t) {
      self->buf_.shrink_to_fit();
      if (ec) return self->OnReadError(ec);
      self->Respond();
    });
  }

  void Respond() {
    out_.clear();
    switch (answer_) {
      case Answer::kNotFound: {
        Header h;
        h.Set("Content-Type", "text/plain; charset=utf-8");
        h.Set("X-Content-Type-Options", "nosniff");
        AppendAnswer(&out_, 404, h, "404 page not found\n", ConnectionFieldFor(), IsHead());
        return Write();
      }
      case Answer::kRedirect: {
        Header h;
        h.Set("Location", location_);
        AppendAnswer(&out_, 301, h, "", ConnectionFieldFor(), IsHead());
        return Write();
      }
      case Answer::kRoute:
        break;
    }
    if (route_->dispatch == http::Dispatch::kInline) {
      Served served;
      Serve(&served);
      return Write();
    }
    auto lane = route_->dispatch == http::Dispatch::kWait ? procs::WorkerPool::Lane::kWait
                                                          : procs::WorkerPool::Lane::kServe;
    // The worker writes the answer and starts reading the next request itself: handing the
    // connection back to its I/O thread would cost a wake-up and two thread switches.
    core_->pool->Submit(lane, [self = shared_from_this()] {
      Served served;
      self->Serve(&served);
      std::lock_guard lock(self->own_);
      if (self->core_->io_stopped) return;
      self->Write();
    });
  }

  // What serving a request leaves to free once its answer is written, or its write started
  // when the socket took only part (the worker frees it after releasing own_): the arena of
  // the request's messages.
  struct Served {
    std::optional<transport::RequestArena> arena;
  };

  // Runs the route handler and writes its answer into out_.
  void Serve(Served* served) {
    auto tr =
        std::make_shared<Transport>(core_->endpoint, route_->path_template,
                                    Header(Header::KeyForm::kCanonical, std::move(fields_)), &req_);
    const std::chrono::nanoseconds timeout = core_->options.timeout;
    const Clock::time_point now = Clock::now();
    // A limit too far away to be a time point is no limit.
    auto [ctx, cancel] = timeout > timeout.zero() && timeout < Clock::time_point::max() - now
                             ? WithDeadline(core_->run_ctx, now + timeout)
                             : WithCancel(core_->run_ctx);
    Context rctx = NewServerContext(ctx, tr);
    RouteContext rc(rctx, tr.get(), vars_, &served->arena);
    try {
      if (auto ok = route_->handler(rc); !ok) rc.ReplyError(ok.error());
    } catch (const std::exception& e) {
      Escaped(rc, e.what());
    } catch (...) {
      Escaped(rc, "unknown exception");
    }
    cancel();
    AppendAnswer(&out_, rc.status(), tr->reply_header(), rc.body(), ConnectionFieldFor(), IsHead());
  }

  void Escaped(RouteContext& rc, std::string_view what) {
    core_->log.WithContext(rc.context()).Errorf("{} {}: {}", req_.method, req_.target, what);
    rc.transport().reply_header() = Header();
    rc.ReplyError(middleware::ErrUnknownRequest().ToError());
  }

  bool IsHead() const { return req_.method == "HEAD"; }

  ConnectionField ConnectionFieldFor() {
    if (core_->draining) keep_alive_ = false;
    if (!keep_alive_) return ConnectionField::kClose;
    return req_.version < 11 ? ConnectionField::kKeepAlive : ConnectionField::kNone;
  }

  // Writes the answer: at once as far as the socket takes it, the rest when it can. Called on
  // the connection's I/O thread, or on the worker that made the answer while it holds own_;
  // either way nothing else touches the connection meanwhile. The operations it starts
  // complete on the I/O thread.
  void Write() {
    error_code ec;
    size_t n = socket_.write_some(asio::buffer(out_), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      n = 0;
      ec = {};
    }
    if (ec) return Close();
    if (n == out_.size()) return AfterWrite();
    asio::async_write(socket_, asio::buffer(out_.data() + n, out_.size() - n),
                      [self = shared_from_this()](error_code write_ec, size_t) {
                        if (write_ec) return self->Close();
                        self->AfterWrite();
                      });
  }

  void AfterWrite() {
    if (!keep_alive_ || core_->draining) return Linger();
    ReadRequest();
  }

  void OnReadError(error_code ec) {
    if (ec == bhttp::error::header_limit) return Refuse(431, "431 Request Header Fields Too Large");
    if (ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
        ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
      return Refuse(400, "400 Bad Request");
    }
    Close();
  }

  // Answers a request that cannot be read further, and closes the connection.
  void Refuse(int status, std::string_view body) {
    keep_alive_ = false;
    out_.clear();
    Header h;
    h.Set("Content-Type", "text/plain; charset=utf-8");
    AppendAnswer(&out_, status, h, body, ConnectionField::kClose, false);
    Write();
  }

  // Closes our side for writing and reads until the client closes too, for a while at
  // most: closing with unread input would reset the connection and could lose the answer.
  void Linger() {
    error_code ignored;
    socket_.shutdown(Socket::shutdown_send, ignored);
    linger_.emplace(socket_.get_executor());
    linger_->expires_after(kLinger);
    linger_->async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->Close();
    });
    Drain();
  }

  void Drain() {
    socket_.async_read_some(asio::buffer(drain_),
                            [self = shared_from_this()](error_code ec, size_t) {
                              if (ec) return self->Close();
                              self->Drain();
                            });
  }

  std::shared_ptr<ServerCore> core_;
  Socket socket_;
  beast::flat_buffer buf_;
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
  std::optional<asio::steady_timer> linger_;
  std::array<char, 4096> drain_{};
};

}  // namespace

void ServerCore::Register(Conn* c) {
  std::lock_guard lock(mu);
  conns.insert(c);
}

void ServerCore::Unregister(Conn* c) {
  std::lock_guard lock(mu);
  conns.erase(c);
  if (conns.empty()) cv.notify_all();
}

void ServerCore::Accept() {
  asio::io_context& io = *ios[next_io++ % ios.size()];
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
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<Conn>(self, std::move(socket))->Begin();
    self->Accept();
  });
}

Server::Server(Options options)
    : chain_(middleware::Chain(options.middleware)),
      core_(std::make_shared<ServerCore>(std::move(options))) {}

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
  core_->router.Add(std::move(method), std::move(path_template), std::move(handler), dispatch);
}

Result<std::string> Server::Endpoint() {
  ServerCore& c = *core_;
  std::lock_guard lock(c.mu);
  if (!c.endpoint.empty()) return c.endpoint;
  Result<Listener> l = Listen(c.options.network, c.options.address);
  if (!l) return Fail(l.error());
  Result<std::string> url = EndpointURL("http", c.options.address, *l);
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
  for (int i = 0; i < io_threads; ++i) c.ios.push_back(std::make_unique<asio::io_context>(1));
  c.acceptor = std::make_unique<tcp::acceptor>(*c.ios[0]);
  c.accept_retry = std::make_unique<asio::steady_timer>(*c.ios[0]);
  error_code ec;
  c.acceptor->assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), c.listener->fd(), ec);
  if (ec)
    return Fail(fmt::format("listen {} {}: {}", c.options.network, c.local_address, ec.message()));
  c.listener->Release();
  c.listener.reset();
  c.serving = true;
  c.run_ctx = ctx;
  lock.unlock();

  c.log.Infof("[HTTP] server listening on: {}", c.local_address);
  c.Accept();
  std::vector<std::thread> threads;
  for (auto& io : c.ios) {
    threads.emplace_back([&c, io = io.get()] {
      auto work = asio::make_work_guard(*io);
      for (;;) {
        try {
          io->run();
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
