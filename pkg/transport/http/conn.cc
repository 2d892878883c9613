#include "pkg/transport/http/conn.h"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <span>
#include <utility>

#include "pkg/errors/service_error.h"
#include "pkg/middleware/recovery.h"
#include "pkg/transport/http/path.h"
#include "pkg/transport/http/request_start.h"
#include "pkg/transport/http/server_core.h"
#include "pkg/transport/http/tls_context.h"
#include "pkg/transport/listener.h"

namespace ravelin::transport::http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// Beast reads as much as the buffer has room for, and at least 512 bytes; after a header the
// room is about that, so a body is read with room for this much instead.
constexpr uint64_t kBodyReadSize = 64 << 10;
// The room a connection keeps between requests for a body, an answer and the bytes read:
// what a larger one took is given back once its answer is written, so that an idle
// keep-alive connection does not hold the size of its largest request.
constexpr size_t kKeptBytes = 64 << 10;
// The most of a body that no handler takes which is read and thrown away so that the
// connection can go on; beyond it, reading on costs more than a new connection would.
constexpr uint64_t kMaxDiscardBytes = 4 << 20;
// The most that waiting for a head's first bytes reads at once: what Beast's own header read
// asks for.
constexpr size_t kHeadReadSize = 64 << 10;
// How long a closing connection keeps reading what the client still sends, so that the
// last answer is not lost to a reset.
constexpr auto kLinger = std::chrono::milliseconds(500);

using State = Conn::State;

// The moves the code makes; any state may also close.
constexpr bool Allowed(State from, State to) {
  using enum State;
  switch (from) {
    case kNew:
      return to == kIdle || to == kHandshaking;
    case kHandshaking:
      return to == kIdle;
    case kIdle:
      return to == kReadingHead || to == kContinuing || to == kReadingBody || to == kDiscarding ||
             to == kServingInline || to == kDispatched || to == kWriting;
    case kReadingHead:
      return to == kReadingHead || to == kContinuing || to == kReadingBody || to == kDiscarding ||
             to == kServingInline || to == kDispatched || to == kWriting;
    case kContinuing:
      return to == kReadingBody;
    case kReadingBody:
      return to == kServingInline || to == kDispatched || to == kWriting;
    case kDiscarding:
      return to == kDiscarding || to == kWriting;
    case kServingInline:
      return to == kWriting;
    case kDispatched:
      return to == kAnswering;
    case kAnswering:
    case kWriting:
      return to == kWriting || to == kIdle || to == kReadingHead || to == kLingering;
    case kLingering:
    case kClosed:
      return false;
  }
  return false;
}

std::string_view Name(State s) {
  switch (s) {
    case State::kNew:
      return "new";
    case State::kHandshaking:
      return "handshaking";
    case State::kIdle:
      return "idle";
    case State::kReadingHead:
      return "reading head";
    case State::kContinuing:
      return "continuing";
    case State::kReadingBody:
      return "reading body";
    case State::kDiscarding:
      return "discarding";
    case State::kServingInline:
      return "serving inline";
    case State::kDispatched:
      return "dispatched";
    case State::kAnswering:
      return "answering";
    case State::kWriting:
      return "writing";
    case State::kLingering:
      return "lingering";
    case State::kClosed:
      return "closed";
  }
  return "?";
}

[[gnu::cold]] void FreeRoom(std::string* s) { std::string().swap(*s); }

// Empties `s`, and frees its room when that is more than `most`.
void GiveBackAbove(size_t most, std::string* s) {
  if (s->capacity() > most) [[unlikely]]
    return FreeRoom(s);
  s->clear();
}

}  // namespace

Conn::Conn(std::shared_ptr<ServerCore> core, Socket socket)
    : core_(std::move(core)),
      executor_(socket.get_executor()),
      run_ctx_(core_->RunContextOf(this)),
      stream_(std::in_place_type<Socket>, std::move(socket)),
      tcp_(std::get_if<Socket>(&stream_)) {
  req_.peer = PeerAddress(tcp_->native_handle());
  error_code ignored;
  // Writes are tried at once from whichever thread has the answer (Write).
  tcp_->non_blocking(true, ignored);
  if (core_->tls != nullptr) {
    Socket plain = std::move(*tcp_);
    tcp_ = &stream_.emplace<TlsStream>(std::move(plain), *core_->tls).next_layer();
  }
  core_->Register(this);
}

Conn::~Conn() { core_->Unregister(this); }

void Conn::NotOwned() const {
  core_->log.Errorf("[HTTP] connection {}: touched by a thread that does not own it",
                    Name(state()));
  std::abort();
}

// A move that the table does not have is a fault of this code, never of the peer. It is
// checked in every build: with the owner's check, about a hundred instructions of a request's
// twenty thousand. The connection is closed rather than the process ended: the thread that
// moves owns the connection, so it can close it safely, and the other connections, a create
// waiting for its reload among them, go on.
bool Conn::To(State next) {
  CheckOwner();
  const State from = state();
  if (Allowed(from, next)) {
    state_.store(next, std::memory_order_relaxed);
    return true;
  }
  core_->log.Errorf("[HTTP] connection: no move from {} to {}; closing it", Name(from), Name(next));
  Close();
  return false;
}

void Conn::Begin() {
  asio::post(executor(), [self = shared_from_this()] {
    if (self->Closed()) return;
    if (std::holds_alternative<TlsStream>(self->stream_)) return self->Handshake();
    self->ReadRequest();
  });
}

void Conn::CloseIfIdle() {
  std::lock_guard lock(own_);
  if (state() == State::kIdle || state() == State::kHandshaking) Close();
}

void Conn::CloseStopped() {
  std::lock_guard lock(own_);
  // No I/O thread runs, and a worker touches the socket only holding own_ and only while
  // they do: whatever the state, the thread that stops the server owns the connection.
  if (!core_->io_stopped) {
    core_->log.Errorf("[HTTP] connection {}: closed as stopped while I/O threads run",
                      Name(state()));
    std::abort();
  }
  CloseSocket();
}

void Conn::Close() {
  CheckOwner();
  CloseSocket();
}

// Under TLS too, the socket is closed without a close_notify: every answer is framed by its
// length, so a client loses nothing to the plain close.
void Conn::CloseSocket() {
  state_.store(State::kClosed, std::memory_order_relaxed);
  error_code ignored;
  if (linger_) linger_->cancel();
  // The timer's wait holds the connection: cancelled, it lets go now, not when it is due.
  if (due_) due_->cancel();
  tcp_->shutdown(Socket::shutdown_both, ignored);
  tcp_->close(ignored);
}

void Conn::Handshake() {
  first_head_due_ = Due(core_->options.limits.read_header_timeout);
  const TimePoint due = first_head_due_.value_or(TimePoint::clock::now() + kHandshakeTimeout);
  const uint64_t arming = ++armings_;
  std::shared_ptr<Conn> self = shared_from_this();
  if (!To(State::kHandshaking)) return;
  std::get<TlsStream>(stream_).async_handshake(TlsStream::server,
                                               [self = std::move(self)](error_code ec) {
                                                 if (!self->Closed()) self->OnHandshake(ec);
                                               });
  Arm(due, arming);
}

void Conn::OnHandshake(error_code ec) {
  Disarm();
  if (ec) return HandshakeFailed(ec);
  if (!core_->options.tls->client_ca.empty()) {
    // Verified, or the handshake would have failed.
    X509* cert = SSL_get1_peer_certificate(std::get<TlsStream>(stream_).native_handle());
    if (cert != nullptr) {
      certificate_subject_ = SubjectOf(cert);
      X509_free(cert);
    }
  }
  ReadRequest();
}

// Plain text, garbage, an old version, a certificate refused: said once a window, since
// any client can cause it.
void Conn::HandshakeFailed(const error_code& ec) {
  uint64_t left_out = 0;
  if (core_->handshake_failures.Admit(0, &left_out)) {
    if (left_out == 0) {
      core_->log.Warnf("[HTTP] TLS handshake with {} failed: {}", req_.peer, ec.message());
    } else {
      core_->log.Warnf("[HTTP] TLS handshake with {} failed: {}; {} more since the last line",
                       req_.peer, ec.message(), left_out);
    }
  }
  Close();
}

void Conn::ReadRequest() {
  if (core_->draining && buf_.size() == 0) return Close();
  GiveBackAbove(kKeptBytes, &req_.body);
  GiveBackAbove(kKeptBytes, &out_);
  if (buf_.capacity() > kKeptBytes) [[unlikely]]
    buf_.shrink_to_fit();
  fields_.clear();
  token_name_.clear();
  const Limits& limits = core_->options.limits;
  parser_.emplace(&req_, &fields_, limits.max_body_bytes);
  const bool first = std::exchange(first_request_, false);
  const std::optional<TimePoint> head_due =
      first && first_head_due_ ? first_head_due_ : Due(limits.read_header_timeout);
  if (buf_.size() != 0) return ReadHead(State::kReadingHead, head_due);
  // A first request's head is due from the accept, a later one's from its first bytes,
  // which only a wait of our own sees come.
  const std::optional<TimePoint> idle_due = Due(limits.idle_timeout);
  if (!idle_due && (first || !head_due)) return ReadHead(State::kIdle, head_due);
  const std::optional<TimePoint> due_now = first ? head_due : std::nullopt;
  AwaitHead(due_now && (!idle_due || *due_now < *idle_due) ? due_now : idle_due, due_now);
}

void Conn::ReadHead(State next, std::optional<TimePoint> due) {
  const uint64_t arming = due ? ++armings_ : 0;
  // A plain read, not a wait for readability first. This Asio takes a socket as drained only
  // when a read returns nothing, so the read is tried at once and mostly finds nothing yet
  // (one recvfrom); a wait would re-arm the descriptor with epoll_ctl every time instead.
  Await(next, [this, due, arming](auto& s, std::shared_ptr<Conn> self) {
    std::shared_ptr<Conn> timed = due ? self : nullptr;
    bhttp::async_read_header(s, buf_, *parser_, [self = std::move(self)](error_code ec, size_t) {
      if (!self->Closed()) self->OnHeader(ec);
    });
    if (timed) ArmAfterStart(std::move(timed), *due, arming);
  });
}

void Conn::AwaitHead(std::optional<TimePoint> due, std::optional<TimePoint> head_due) {
  const uint64_t arming = due ? ++armings_ : 0;
  Await(State::kIdle, [this, due, head_due, arming](auto& s, std::shared_ptr<Conn> self) {
    std::shared_ptr<Conn> timed = due ? self : nullptr;
    s.async_read_some(buf_.prepare(boost::beast::read_size(buf_, kHeadReadSize)),
                      [self = std::move(self), head_due](error_code ec, size_t n) {
                        if (self->Closed()) return;
                        // The client closed or failed before a request: as for a head read.
                        if (ec) return self->Close();
                        self->buf_.commit(n);
                        self->OnFirstBytes(head_due);
                      });
    if (timed) ArmAfterStart(std::move(timed), *due, arming);
  });
}

void Conn::OnFirstBytes(std::optional<TimePoint> head_due) {
  Disarm();
  ReadHead(State::kReadingHead,
           head_due ? head_due : Due(core_->options.limits.read_header_timeout));
}

std::optional<Conn::TimePoint> Conn::Due(std::chrono::nanoseconds after) {
  if (after <= after.zero()) return std::nullopt;
  const TimePoint now = TimePoint::clock::now();
  if (after >= TimePoint::max() - now) return std::nullopt;
  return now + std::chrono::duration_cast<TimePoint::duration>(after);
}

// Called last in the start of a wait, by a thread that may no longer own the connection:
// a worker hands the timer to the I/O thread, whose completions cannot run before it
// returns to the event loop.
void Conn::ArmAfterStart(std::shared_ptr<Conn> self, TimePoint due, uint64_t arming) {
  if (executor_.running_in_this_thread()) return Arm(due, arming);
  asio::post(executor_, [self = std::move(self), due, arming] { self->Arm(due, arming); });
}

void Conn::Arm(TimePoint due, uint64_t arming) {
  // The head came, or the connection closed, before the worker's arming got here.
  if (arming != armings_ || Closed()) return;
  if (!due_) due_.emplace(executor());
  due_->expires_at(due);
  due_->async_wait([self = shared_from_this(), arming](error_code ec) {
    if (!ec) self->OnDue(arming);
  });
}

void Conn::Disarm() {
  if (!due_) return;
  ++armings_;
  due_->cancel();
}

void Conn::OnDue(uint64_t arming) {
  if (arming != armings_ || Closed()) return;
  if (state() == State::kIdle || state() == State::kReadingHead || state() == State::kHandshaking) {
    Close();
  }
}

void Conn::OnHeader(error_code ec) {
  if (ec == bhttp::error::bad_method || ec == bhttp::error::bad_version) return MendStart();
  Disarm();
  if (ec) return OnReadError(ec);
  keep_alive_ = parser_->keep_alive();
  if (!OriginForm(&req_.target) || !SplitPath(req_.path(), &segs_) || !parser_->host_ok()) {
    return Refuse(400, "400 Bad Request");
  }
  RouteRequest();
  if (answer_ == Answer::kRoute && route_->guarded && core_->gate != nullptr && !Admitted()) {
    return;
  }
  if (parser_->is_done()) return Respond();
  bool expects = parser_->expect_continue() && req_.version >= 11;
  if (expects && answer_ != Answer::kRoute) {
    // The client holds the body back until told to send it; it is not needed.
    keep_alive_ = false;
    return Respond();
  }
  if (answer_ != Answer::kRoute) return DiscardBody();
  if (!expects) return ReadBody();
  Await(State::kContinuing, [](auto& s, std::shared_ptr<Conn> self) {
    asio::async_write(s, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = std::move(self)](error_code write_ec, size_t) {
                        if (self->Closed()) return;
                        if (write_ec) return self->Close();
                        self->ReadBody();
                      });
  });
}

void Conn::MendStart() {
  const StartMend mend = MendRequestStart(
      std::span(static_cast<char*>(buf_.data().data()), buf_.size()), parser_->preamble().after_cr);
  Preamble preamble = parser_->preamble();
  // Empty lines count against the header limit, so that a flood of them ends.
  if (mend.kind == StartMend::Kind::kParse && mend.skip < kMaxHeaderBytes - preamble.skipped) {
    buf_.consume(mend.skip);
    preamble.skipped += static_cast<uint32_t>(mend.skip);
    preamble.after_cr = mend.after_cr;
    parser_.emplace(&req_, &fields_, core_->options.limits.max_body_bytes, preamble);
    // The head's time limit stays armed: it is still the same head.
    return ReadHead(State::kReadingHead, std::nullopt);
  }
  Disarm();
  switch (mend.kind) {
    case StartMend::Kind::kParse:
      return Refuse(431, "431 Request Header Fields Too Large");
    case StartMend::Kind::kRefuse:
      return Refuse(400, "400 Bad Request");
    case StartMend::Kind::kUnsupported:
      return Refuse(505, "505 HTTP Version Not Supported");
  }
}

bool Conn::Admitted() {
  std::vector<std::string_view> values;
  for (const Header::Field& f : fields_) {
    if (f.key == "Authorization") {
      values.assign(f.values.begin(), f.values.end());
      break;
    }
  }
  auth::Verdict v = core_->gate->Check(values, route_->method, route_->path_template, req_.peer);
  if (!v.refusal) {
    token_name_ = std::move(v.token_name);
    return true;
  }
  // The body, if one was announced, stays unread: the connection cannot go on after it.
  if (!parser_->is_done()) keep_alive_ = false;
  Counting();
  out_.clear();
  Header reply_header(Header::KeyForm::kCanonical);
  std::string body;
  const int status =
      Gate::Refusal(*v.refusal, Header(Header::KeyForm::kCanonical, fields_), &reply_header, &body);
  AppendAnswer(&out_, status, reply_header, body, ConnectionFieldFor(), IsHead());
  Counted(route_->stats, status);
  WriteAnswer();
  return false;
}

void Conn::RouteRequest() {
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

void Conn::ReadBody() {
  // A body of megabytes took one read per 512 bytes. The room goes again once the body is
  // in, so an idle connection keeps no more than before.
  buf_.reserve(buf_.size() +
               static_cast<size_t>(std::min(
                   parser_->content_length_remaining().value_or(kBodyReadSize), kBodyReadSize)));
  Await(State::kReadingBody, [this](auto& s, std::shared_ptr<Conn> self) {
    bhttp::async_read(s, buf_, *parser_, [self = std::move(self)](error_code ec, size_t) {
      if (self->Closed()) return;
      self->buf_.shrink_to_fit();
      if (ec) return self->OnReadError(ec);
      self->Respond();
    });
  });
}

void Conn::DiscardBody() {
  discarded_ = 0;
  if (parser_->content_length_remaining().value_or(0) > kMaxDiscardBytes) {
    keep_alive_ = false;
    return Respond();
  }
  DiscardSome();
}

// One read at a time, each into the room the head had: the parser hands the body over as it
// goes, and it is dropped at once.
void Conn::DiscardSome() {
  Await(State::kDiscarding, [this](auto& s, std::shared_ptr<Conn> self) {
    bhttp::async_read_some(s, buf_, *parser_, [self = std::move(self)](error_code ec, size_t) {
      if (!self->Closed()) self->OnDiscarded(ec);
    });
  });
}

void Conn::OnDiscarded(error_code ec) {
  discarded_ += req_.body.size();
  req_.body.clear();
  if (ec) return OnReadError(ec);
  if (parser_->is_done()) return Respond();
  if (discarded_ > kMaxDiscardBytes) {
    keep_alive_ = false;
    return Respond();
  }
  DiscardSome();
}

void Conn::Respond() {
  out_.clear();
  switch (answer_) {
    case Answer::kNotFound: {
      Counting();
      Header h;
      h.Set("Content-Type", "text/plain; charset=utf-8");
      h.Set("X-Content-Type-Options", "nosniff");
      AppendAnswer(&out_, 404, h, "404 page not found\n", ConnectionFieldFor(), IsHead());
      Counted(nullptr, 404);
      return WriteAnswer();
    }
    case Answer::kRedirect: {
      Counting();
      Header h;
      h.Set("Location", location_);
      AppendAnswer(&out_, 301, h, "", ConnectionFieldFor(), IsHead());
      Counted(nullptr, 301);
      return WriteAnswer();
    }
    case Answer::kRoute:
      break;
  }
  if (route_->dispatch == http::Dispatch::kInline) {
    if (!To(State::kServingInline)) return;
    Counting();
    Served served;
    Serve(&served);
    return WriteAnswer();
  }
  auto lane = route_->dispatch == http::Dispatch::kWait ? procs::WorkerPool::Lane::kWait
                                                        : procs::WorkerPool::Lane::kServe;
  auto task = [self = shared_from_this()] { self->ServeOnWorker(); };
  if (!To(State::kDispatched)) return;
  Counting();
  core_->pool->Submit(lane, std::move(task));
}

// The worker writes the answer and starts reading the next request itself. Posting the
// answer to the I/O thread instead cost a context switch more per request (0.5 → 1.6) and
// about 15 % of the requests per second, for a handler that returns at once.
void Conn::ServeOnWorker() {
  worker_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  Served served;
  Serve(&served);
  std::lock_guard lock(own_);
  if (core_->io_stopped) return;
  if (!To(State::kAnswering)) return;
  Write();
}

void Conn::Serve(Served* served) {
  auto tr =
      std::make_shared<Transport>(core_->endpoint, route_->path_template,
                                  Header(Header::KeyForm::kCanonical, std::move(fields_)), &req_);
  const std::chrono::nanoseconds timeout = core_->options.timeout;
  const Clock::time_point now = Clock::now();
  // A limit too far away to be a time point is no limit.
  auto [ctx, cancel] = timeout > timeout.zero() && timeout < Clock::time_point::max() - now
                           ? WithDeadline(run_ctx_, now + timeout)
                           : WithCancel(run_ctx_);
  if (!certificate_subject_.empty() || !token_name_.empty()) NameClient(tr.get());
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
  Counted(route_->stats, rc.status());
}

// Only once the request is sure to be answered: a refused move closes the connection and
// answers nothing, and a request begun then would stay in progress for good.
void Conn::Counting() {
  if (RequestStats* stats = core_->options.stats.get()) began_ = stats->Begin();
}

void Conn::Counted(OperationStats* op, int status) {
  RequestStats* stats = core_->options.stats.get();
  if (stats == nullptr) return;
  stats->End(op != nullptr ? op : stats->Unknown(), status, began_);
}

void Conn::NameClient(Transport* tr) {
  tr->identity().certificate_subject = certificate_subject_;
  tr->identity().token_name = std::exchange(token_name_, {});
}

void Conn::Escaped(RouteContext& rc, std::string_view what) {
  core_->log.WithContext(rc.context()).Errorf("{} {}: {}", req_.method, req_.target, what);
  rc.transport().reply_header() = Header();
  rc.ReplyError(middleware::ErrUnknownRequest().ToError());
}

ConnectionField Conn::ConnectionFieldFor() {
  if (core_->draining) keep_alive_ = false;
  if (!keep_alive_) return ConnectionField::kClose;
  return req_.version < 11 ? ConnectionField::kKeepAlive : ConnectionField::kNone;
}

void Conn::WriteAnswer() {
  if (!To(State::kWriting)) return;
  Write();
}

void Conn::Write() {
  // A TLS stream cannot write part of a record and resume: its write is whole or fails.
  if (!std::holds_alternative<Socket>(stream_)) [[unlikely]]
    return WriteRest(0);
  error_code ec;
  size_t n = socket().write_some(asio::buffer(out_), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    n = 0;
    ec = {};
  }
  if (ec) return Close();
  if (n == out_.size()) return AfterWrite();
  WriteRest(n);
}

void Conn::WriteRest(size_t n) {
  Await(State::kWriting, [this, n](auto& s, std::shared_ptr<Conn> self) {
    asio::async_write(s, asio::buffer(out_.data() + n, out_.size() - n),
                      [self = std::move(self)](error_code write_ec, size_t) {
                        if (self->Closed()) return;
                        if (write_ec) return self->Close();
                        self->AfterWrite();
                      });
  });
}

void Conn::AfterWrite() {
  if (!keep_alive_ || core_->draining) return Linger();
  ReadRequest();
}

void Conn::OnReadError(error_code ec) {
  if (ec == bhttp::error::header_limit) return Refuse(431, "431 Request Header Fields Too Large");
  if (ec == bhttp::error::body_limit) return RefuseBody();
  if (parser_->coding_not_implemented()) return Refuse(501, "501 Not Implemented");
  if (ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
      ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
    return Refuse(400, "400 Bad Request");
  }
  Close();
}

void Conn::Refuse(int status, std::string_view body) {
  keep_alive_ = false;
  out_.clear();
  Header h;
  h.Set("Content-Type", "text/plain; charset=utf-8");
  AppendAnswer(&out_, status, h, body, ConnectionField::kClose, false);
  WriteAnswer();
}

void Conn::RefuseBody() {
  keep_alive_ = false;
  out_.clear();
  const Error err =
      errors::ServiceError(413, "REQUEST_ENTITY_TOO_LARGE",
                           fmt::format("request body larger than the limit of {} bytes",
                                       core_->options.limits.max_body_bytes))
          .ToError();
  Header reply_header;
  std::string body;
  const int status =
      EncodeError(Header(Header::KeyForm::kCanonical, fields_), err, &reply_header, &body);
  AppendAnswer(&out_, status, reply_header, body, ConnectionField::kClose, IsHead());
  WriteAnswer();
}

void Conn::Linger() {
  if (state() != State::kAnswering) {
    if (!To(State::kLingering)) return;
    return StartLinger();
  }
  // Lingering starts two operations, and the first one's completion could run on the I/O
  // thread before the worker had started the second: the worker has the I/O thread start
  // both.
  Await(State::kLingering, [](auto&, std::shared_ptr<Conn> self) {
    Socket::executor_type io = self->executor();
    asio::post(io, [self = std::move(self)] {
      if (!self->Closed()) self->StartLinger();
    });
  });
}

void Conn::StartLinger() {
  error_code ignored;
  socket().shutdown(Socket::shutdown_send, ignored);
  linger_.emplace(executor());
  linger_->expires_after(kLinger);
  linger_->async_wait([self = shared_from_this()](error_code ec) {
    if (!ec) self->Close();
  });
  Drain();
}

void Conn::Drain() {
  socket().async_read_some(asio::buffer(drain_),
                           [self = shared_from_this()](error_code ec, size_t) {
                             if (self->Closed()) return;
                             if (ec) return self->Close();
                             self->Drain();
                           });
}

}  // namespace ravelin::transport::http
