#include "pkg/transport/grpc/dispatcher.h"

#include <fmt/format.h>
#include <grpc/grpc.h>
#include <grpc/grpc_security_constants.h>
#include <grpc/support/time.h>
#include <grpcpp/security/auth_context.h>

#include <atomic>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/text/quote.h"
#include "pkg/transport/grpc/handoff.h"
#include "pkg/transport/grpc/payload.h"
#include "pkg/transport/grpc/status.h"
#include "pkg/transport/request_arena.h"
#include "pkg/transport/transport.h"

namespace ravelin::transport::grpc {
namespace {

namespace pb = google::protobuf;

// Longer time limits, the client's or the configured one, count as none (136 years); the
// bound keeps the clock arithmetic far from overflow.
constexpr std::chrono::seconds kNoLimitFrom{int64_t{1} << 32};

::grpc::Status NoRequest() {
  return ::grpc::Status(::grpc::StatusCode::INTERNAL,
                        "grpc: error unmarshalling request: the call carried no request message");
}

// Probes carry no secrets: the health service is open to all.
constexpr std::string_view kOpenService = "/grpc.health.v1.Health/";

::grpc::Status Stopping() {
  return ::grpc::Status(::grpc::StatusCode::CANCELLED, "the server is stopping");
}

// Finishes `reactor`'s call with `status`. A text that grpc core would send with a blank at
// its edge goes out encoded by us instead: grpc core writes the text of a call it cancels
// as it is given (and no status details), and the finish that every call needs then sends
// nothing more.
void FinishCall(::grpc::ServerGenericBidiReactor* reactor,
                ::grpc::GenericCallbackServerContext* call, const ::grpc::Status& status) {
  if (std::optional<std::string> text = EdgeBlankSafeText(status.error_message())) {
    grpc_call_cancel_with_status(call->c_call(), static_cast<grpc_status_code>(status.error_code()),
                                 text->c_str(), nullptr);
  }
  reactor->Finish(status);
}

// A call answered without reading it: unknown methods, calls refused during a stop. With
// `stats`, counted under `op`.
class FinishedCall final : public ::grpc::ServerGenericBidiReactor {
 public:
  FinishedCall(::grpc::GenericCallbackServerContext* call, const ::grpc::Status& status,
               RequestStats* stats = nullptr, OperationStats* op = nullptr) {
    if (stats != nullptr) stats->End(op, status.error_code(), stats->Begin());
    FinishCall(this, call, status);
    // Last: what a reactor does before grpc++ binds it waits in the reactor's backlog.
    GiveToGrpc(this);
  }
  void OnDone() override {
    TakeFromGrpc(this);
    delete this;
  }
};

// The time left until the client's deadline, if it set one.
std::optional<Clock::duration> ClientTimeLeft(const ::grpc::GenericCallbackServerContext& call) {
  gpr_timespec deadline = call.raw_deadline();
  if (gpr_time_cmp(deadline, gpr_inf_future(deadline.clock_type)) == 0) return std::nullopt;
  gpr_timespec left = gpr_time_sub(gpr_convert_clock_type(deadline, GPR_CLOCK_MONOTONIC),
                                   gpr_now(GPR_CLOCK_MONOTONIC));
  if (left.tv_sec >= kNoLimitFrom.count()) return std::nullopt;
  return std::chrono::seconds(left.tv_sec) + std::chrono::nanoseconds(left.tv_nsec);
}

// The subject of the client certificate that the handshake verified, "CN=a,O=b".
std::string ClientSubject(const ::grpc::GenericCallbackServerContext& call) {
  std::shared_ptr<const ::grpc::AuthContext> auth = call.auth_context();
  if (auth == nullptr) return "";
  std::vector<::grpc::string_ref> subject =
      auth->FindPropertyValues(GRPC_X509_SUBJECT_PROPERTY_NAME);
  return subject.empty() ? "" : std::string(subject[0].data(), subject[0].size());
}

// A reply header field that gRPC can send: a lower-case token name that is not reserved, and
// a printable ASCII value unless the name ends in "-bin". Anything else would make grpc++
// abort the process when the headers go out.
bool SendableField(std::string_view key, std::string_view value) {
  if (key.empty() || key.starts_with("grpc-")) return false;
  for (char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  if (key.ends_with("-bin")) return true;
  for (char c : value) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// What both kinds of call hold: the dispatcher, grpc++'s call, the request context, and a
// count of those who keep the call alive (grpc++ until OnDone, a worker running its handler,
// a stream handler's sender).
class CallBase : public ::grpc::ServerGenericBidiReactor, public Call {
 public:
  void CancelCall() final { call_->TryCancel(); }

 protected:
  CallBase(std::shared_ptr<Dispatcher> d, ::grpc::GenericCallbackServerContext* call, bool limited,
           std::string token_name)
      : d_(std::move(d)), call_(call) {
    std::tie(ctx_, cancel_) = d_->CallContext(*call, limited, std::move(token_name));
  }

  // Before each operation handed to grpc++, and first in each reaction (handoff.h).
  void Give() const { GiveToGrpc(this); }
  void Take() const { TakeFromGrpc(this); }

  // The status of a call whose request has not come by its deadline.
  static ::grpc::Status NoRequestInTime() { return ToStatus(ErrDeadlineExceeded()); }

  void Ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Unref() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  std::shared_ptr<Dispatcher> d_;
  ::grpc::GenericCallbackServerContext* call_;
  Context ctx_ = Context::Background();
  CancelFunc cancel_;

 private:
  std::atomic<int> refs_{1};  // grpc++'s, until OnDone
};

// One unary call. Exactly one of the handler's answer and a cancellation finishes it.
class UnaryCall final : public CallBase {
 public:
  UnaryCall(std::shared_ptr<Dispatcher> d, const Dispatcher::Unary* method,
            ::grpc::GenericCallbackServerContext* call, std::string token_name)
      : CallBase(std::move(d), call, /*limited=*/true, std::move(token_name)), method_(method) {
    if (RequestStats* stats = d_->stats()) began_ = stats->Begin();
    switch (d_->Register(this)) {
      case Dispatcher::Admission::kCancel:
        FinishOnce(Stopping());
        return;
      case Dispatcher::Admission::kServe:
      case Dispatcher::Admission::kEnd:
        StartRead(&request_);
    }
    // The time limit runs from here: a request that never comes whole (HEADERS alone, or a
    // message that trickles in) ends the call at the deadline and frees what it holds. A call
    // without a deadline has nothing to watch, and spares the shared timer the arming.
    if (ctx_.Deadline()) {
      no_request_ = ctx_.OnDone([this] {
        if (ctx_.Err() && ctx_.Err()->IsOrWraps(ErrDeadlineExceeded())) {
          FinishOnce(NoRequestInTime());
        }
      });
    }
    Give();  // last, as in FinishedCall
  }

  void OnReadDone(bool ok) override {
    Take();
    no_request_ = DoneCallback();
    // grpc++ runs OnDone after this reaction, whatever the operations begun before it.
    Give();
    if (!ok) {
      FinishOnce(NoRequest());
      return;
    }
    Ref();
    d_->RunHandler(method_->dispatch, [this] {
      Run();
      Unref();
    });
  }

  void OnCancel() override {
    Take();
    cancel_();
    FinishOnce(::grpc::Status::CANCELLED);
  }

  void OnDone() override {
    Take();
    no_request_ = DoneCallback();
    d_->Unregister(this);
    Unref();
  }

 private:
  // On a worker thread, or on grpc++'s for a handler that never waits.
  void Run() {
    // The request's messages, freed once the answer is on its way: freeing a request of
    // megabytes takes milliseconds.
    transport::RequestArena arena;
    Result<::grpc::ByteBuffer> answer = Answer(arena.get());
    cancel_();  // the handler is done with its context; release its timer
    if (!answer) {
      FinishOnce(ToStatus(answer.error()));
      return;
    }
    if (!Claim()) return;
    Counted(::grpc::StatusCode::OK);
    // Claimed: grpc++ keeps the call, and its context, until this call finishes it.
    const Header& reply_header = transport::FromServerContext(ctx_)->reply_header();
    for (const Header::Field& f : reply_header.fields()) {
      for (const std::string& v : f.values) {
        if (SendableField(f.key, v)) {
          call_->AddInitialMetadata(f.key, v);
        } else {
          d_->log().Warnf("[gRPC] reply header field {} not sent: not a valid gRPC metadata field",
                          text::Quote(f.key));
        }
      }
    }
    reply_ = std::move(*answer);
    Give();
    StartWriteAndFinish(&reply_, ::grpc::WriteOptions(), ::grpc::Status::OK);
  }

  Result<::grpc::ByteBuffer> Answer(pb::Arena* arena) {
    // A call whose time ran out while it queued is not started, so it changes nothing.
    if (std::optional<Error> err = ctx_.Err()) return Fail(*err);
    pb::Message* req = method_->request->New(arena);
    auto format = DecodeRequest(request_, req);
    if (!format) return Fail(format.error());
    std::unique_ptr<pb::Message> reply(method_->reply->New());
    if (auto r = method_->handler(ctx_, *req, reply.get()); !r) return Fail(r.error());
    return EncodeReply(*reply, *format);
  }

  bool Claim() {
    std::lock_guard lock(mu_);
    return !std::exchange(finished_, true);
  }

  void FinishOnce(const ::grpc::Status& status) {
    if (!Claim()) return;
    Counted(status.error_code());
    Give();
    FinishCall(this, call_, status);
  }

  // Once per call, by whichever finishes it.
  void Counted(::grpc::StatusCode code) const {
    if (RequestStats* stats = d_->stats()) stats->End(method_->stats, code, began_);
  }

  const Dispatcher::Unary* method_;
  RequestStats::Started began_{};
  ::grpc::ByteBuffer request_;
  ::grpc::ByteBuffer reply_;
  DoneCallback no_request_;  // until the request is read
  std::mutex mu_;
  bool finished_ = false;
};

// A client stream's next request is read only while fewer replies than this wait to be
// written: a peer that does not take its replies (a zero receive window) stops being read
// from, instead of having the replies pile up here.
constexpr size_t kMaxQueuedReplies = 2;

// One streaming call. Requests are handled one at a time on the worker pool; replies go out
// one write at a time, in the order they were sent. The call finishes once it is told to end
// (the client's last request of a client stream, the server's stop, a failure) and nothing
// is being handled or written; a cancellation finishes it at once.
class StreamCall final : public CallBase, public StreamSender {
 public:
  StreamCall(std::shared_ptr<Dispatcher> d, const StreamDesc* method,
             ::grpc::GenericCallbackServerContext* call, std::string token_name)
      : CallBase(std::move(d), call, /*limited=*/false, std::move(token_name)), method_(method) {
    handler_ = method_->open(ctx_, SenderRef());
    // Once registered, a stop may end the call from another thread at any moment.
    Dispatcher::Admission admission = d_->Register(this);
    std::unique_lock lock(mu_);
    if (admission == Dispatcher::Admission::kCancel) EndLocked(Stopping());
    if (admission == Dispatcher::Admission::kEnd) EndLocked(::grpc::Status::OK);
    if (!ending_) StartRead(&request_);
    lock.unlock();
    // The one request of a server stream must come within the unary calls' time limit.
    if (!method_->client_streams) WatchForRequest(*call);
    Give();  // last, as in FinishedCall
  }

  void OnReadDone(bool ok) override {
    Take();
    no_request_ = DoneCallback();  // before the lock: its callback takes the lock
    request_deadline_.second();
    Give();  // as in UnaryCall::OnReadDone
    std::lock_guard lock(mu_);
    if (!ok) {
      if (!method_->client_streams && !got_request_) {
        EndLocked(NoRequest());
      } else {
        EndLocked(::grpc::Status::OK);
      }
      return;
    }
    if (finished_) return;
    got_request_ = true;
    handling_ = true;
    Ref();
    d_->RunHandler(Dispatch::kServe, [this, payload = std::move(request_)] {
      Handle(payload);
      Unref();
    });
  }

  void OnWriteDone(bool ok) override {
    Take();
    std::lock_guard lock(mu_);
    writes_.pop_front();
    writing_ = false;
    // A failed write means the peer is gone; the cancellation that follows finishes the call.
    if (ok && !writes_.empty() && !finished_) {
      writing_ = true;
      Give();
      StartWrite(&writes_.front());
    }
    if (ok) MaybeReadLocked();
    MaybeFinishLocked();
  }

  void OnCancel() override {
    Take();
    cancel_();
    {
      std::lock_guard lock(mu_);
      if (!finished_) {
        finished_ = true;
        Give();
        Finish(::grpc::Status::CANCELLED);
      }
    }
    EndHandler();
  }

  void OnDone() override {
    Take();
    no_request_ = DoneCallback();
    request_deadline_.second();
    d_->Unregister(this);
    EndHandler();
    cancel_();
    Unref();
  }

  void EndStream() override {
    std::lock_guard lock(mu_);
    EndLocked(::grpc::Status::OK);
  }

  void Send(const pb::Message& msg) override {
    std::lock_guard lock(mu_);
    if (finished_) return;
    auto bytes = EncodeReply(msg, format_);
    if (!bytes) {
      EndLocked(ToStatus(bytes.error()));
      return;
    }
    writes_.push_back(std::move(*bytes));
    if (!writing_) {
      writing_ = true;
      Give();
      StartWrite(&writes_.front());
    }
  }

 private:
  // On a worker thread.
  void Handle(const ::grpc::ByteBuffer& payload) {
    Result<void> r = HandleRequest(payload);
    std::lock_guard lock(mu_);
    handling_ = false;
    if (!r) {
      EndLocked(ToStatus(r.error()));
    } else if (method_->client_streams) {
      read_due_ = true;
      MaybeReadLocked();
      MaybeFinishLocked();
    } else {
      MaybeFinishLocked();
    }
  }

  // Reads the next request once one is due and the replies queued are few enough.
  void MaybeReadLocked() {
    if (!read_due_ || finished_ || ending_ || writes_.size() >= kMaxQueuedReplies) return;
    read_due_ = false;
    Give();
    StartRead(&request_);
  }

  Result<void> HandleRequest(const ::grpc::ByteBuffer& payload) {
    std::unique_ptr<pb::Message> req(method_->request->New());
    auto format = DecodeRequest(payload, req.get());
    if (!format) return Fail(format.error());
    {
      std::lock_guard lock(mu_);
      format_ = *format;
    }
    return handler_->OnRequest(*req);
  }

  void WatchForRequest(const ::grpc::GenericCallbackServerContext& call) {
    std::optional<Clock::time_point> deadline = d_->RequestDeadline(call);
    if (!deadline) return;
    request_deadline_ = WithDeadline(Context::Background(), *deadline);
    no_request_ = request_deadline_.first.OnDone([this] {
      std::lock_guard lock(mu_);
      if (!got_request_ && request_deadline_.first.Err()->IsOrWraps(ErrDeadlineExceeded())) {
        EndLocked(NoRequestInTime());
      }
    });
  }

  // This call as the handler's sender: a reference that keeps it alive until dropped.
  std::shared_ptr<StreamSender> SenderRef() {
    Ref();
    return std::shared_ptr<StreamSender>(
        this, [](StreamSender* s) { static_cast<StreamCall*>(s)->Unref(); });
  }

  void EndLocked(const ::grpc::Status& status) {
    if (!ending_) {
      ending_ = true;
      status_ = status;
    }
    MaybeFinishLocked();
  }

  void MaybeFinishLocked() {
    if (finished_ || !ending_ || handling_ || writing_) return;
    finished_ = true;
    // grpc++ runs the reactions of this call on its own threads, never inside Finish, so
    // finishing under the lock cannot re-enter it.
    Give();
    FinishCall(this, call_, status_);
  }

  void EndHandler() {
    if (!handler_ended_.exchange(true)) handler_->OnEnd();
  }

  const StreamDesc* method_;
  std::shared_ptr<StreamHandler> handler_;
  std::atomic<bool> handler_ended_{false};

  // Until the request of a server stream is read: its time limit.
  std::pair<Context, CancelFunc> request_deadline_ = {Context::Background(), [] {}};
  DoneCallback no_request_;

  std::mutex mu_;
  ::grpc::ByteBuffer request_;
  Format format_ = Format::kBinary;        // that of the last request
  std::deque<::grpc::ByteBuffer> writes_;  // the front one is being written when writing_
  bool writing_ = false;
  bool handling_ = false;
  bool read_due_ = false;  // the last request is handled; the next waits for the replies
  bool got_request_ = false;
  bool ending_ = false;
  ::grpc::Status status_;
  bool finished_ = false;
};

// The transport record of a call, with the client's address found when the call began (grpc++'s
// call may be gone before the handler that reads the record returns, and a descriptor number
// may by then name another connection).
class CallTransport final : public Transporter {
 public:
  CallTransport(std::string endpoint, const ::grpc::GenericCallbackServerContext& call,
                Header request_header, std::string peer)
      : Transporter(Kind::kGRPC, std::move(endpoint), call.method(), std::move(request_header),
                    Header(Header::KeyForm::kLower)),
        peer_(std::move(peer)) {}

  std::string_view peer() const override { return peer_; }

 private:
  const std::string peer_;
};

}  // namespace

Dispatcher::Dispatcher(std::shared_ptr<procs::WorkerPool> pool, std::chrono::nanoseconds timeout,
                       std::shared_ptr<log::Logger> logger)
    : pool_(std::move(pool)), timeout_(timeout), log_(std::move(logger)) {}

void Dispatcher::Add(const ServiceDesc& desc, const middleware::Middleware& chain) {
  services_.insert(desc.name);
  for (const MethodDesc& m : desc.methods) {
    std::string name = fmt::format("/{}/{}", desc.name, m.name);
    OperationStats* op = stats_ != nullptr ? stats_->Operation(name) : nullptr;
    unary_.insert_or_assign(std::move(name),
                            Unary{m.request, m.reply, chain(m.handler), m.dispatch, op});
  }
  for (const StreamDesc& s : desc.streams) {
    streams_.insert_or_assign(fmt::format("/{}/{}", desc.name, s.name), s);
  }
}

void Dispatcher::Authenticate(std::shared_ptr<const auth::Authenticator> authenticator,
                              std::shared_ptr<auth::RefusalLog> refusals) {
  authenticator_ = std::move(authenticator);
  refusals_ = std::move(refusals);
}

std::variant<::grpc::Status, std::string> Dispatcher::Admit(
    const ::grpc::GenericCallbackServerContext& call, bool known) const {
  if (authenticator_ == nullptr || call.method().starts_with(kOpenService)) return "";
  std::vector<std::string_view> values;
  auto [begin, end] = call.client_metadata().equal_range("authorization");
  for (auto it = begin; it != end; ++it) values.emplace_back(it->second.data(), it->second.size());
  auth::Verdict v = authenticator_->Check(values);
  if (!v.refusal) return std::move(v.token_name);
  // A name the client made up is quoted, so that it cannot pass for a line of its own.
  refusals_->Refused(*v.refusal, known ? call.method() : text::Quote(call.method()),
                     GrpcPeerAddress(call.peer()));
  return ::grpc::Status(::grpc::StatusCode::UNAUTHENTICATED,
                        std::string(auth::RefusalText(*v.refusal)));
}

void Dispatcher::Serve(const Context& run, std::string endpoint) {
  run_ = run;
  endpoint_ = std::move(endpoint);
}

std::optional<Clock::time_point> Dispatcher::RequestDeadline(
    const ::grpc::GenericCallbackServerContext& call) const {
  std::optional<Clock::time_point> deadline;
  Clock::time_point now = Clock::now();
  if (auto left = ClientTimeLeft(call)) deadline = now + *left;
  bool limit = timeout_ > std::chrono::nanoseconds::zero() && timeout_ < kNoLimitFrom;
  if (limit && (!deadline || now + timeout_ < *deadline)) {
    deadline = now + timeout_;
  }
  return deadline;
}

std::pair<Context, CancelFunc> Dispatcher::CallContext(
    const ::grpc::GenericCallbackServerContext& call, bool limited, std::string token_name) const {
  std::optional<Clock::time_point> deadline;
  if (limited) deadline = RequestDeadline(call);
  auto [ctx, cancel] = deadline ? WithDeadline(run_, *deadline) : WithCancel(run_);
  Header header(Header::KeyForm::kLower);
  for (const auto& [k, v] : call.client_metadata()) {
    header.Add(std::string_view(k.data(), k.size()), std::string(v.data(), v.size()));
  }
  auto tr = std::make_shared<CallTransport>(endpoint_, call, std::move(header),
                                            GrpcPeerAddress(call.peer()));
  tr->identity().token_name = std::move(token_name);
  if (name_client_certificates_) tr->identity().certificate_subject = ClientSubject(call);
  return {NewServerContext(ctx, std::move(tr)), std::move(cancel)};
}

::grpc::ServerGenericBidiReactor* Dispatcher::CreateReactor(
    ::grpc::GenericCallbackServerContext* ctx) {
  const std::string& full = ctx->method();
  auto unary = unary_.find(full);
  auto stream = unary == unary_.end() ? streams_.find(full) : streams_.end();
  // Before anything is read or looked up further: a refused call costs no decode, and
  // learns no method names.
  auto admitted = Admit(*ctx, unary != unary_.end() || stream != streams_.end());
  if (auto* refused = std::get_if<::grpc::Status>(&admitted)) {
    if (stream != streams_.end()) return new FinishedCall(ctx, *refused);
    return new FinishedCall(ctx, *refused, stats(),
                            unary != unary_.end() ? unary->second.stats : UnknownStats());
  }
  std::string& token_name = std::get<std::string>(admitted);
  if (unary != unary_.end()) {
    return new UnaryCall(shared_from_this(), &unary->second, ctx, std::move(token_name));
  }
  if (stream != streams_.end()) {
    return new StreamCall(shared_from_this(), &stream->second, ctx, std::move(token_name));
  }
  size_t slash = full.find('/', 1);
  if (full.empty() || full.front() != '/' || slash == std::string::npos) {
    return new FinishedCall(
        ctx,
        ::grpc::Status(::grpc::StatusCode::UNIMPLEMENTED,
                       fmt::format("malformed method name: {}", text::Quote(full))),
        stats(), UnknownStats());
  }
  std::string service = full.substr(1, slash - 1);
  std::string method = full.substr(slash + 1);
  if (services_.contains(service)) {
    return new FinishedCall(
        ctx,
        ::grpc::Status(::grpc::StatusCode::UNIMPLEMENTED,
                       fmt::format("unknown method {} for service {}", method, service)),
        stats(), UnknownStats());
  }
  return new FinishedCall(
      ctx,
      ::grpc::Status(::grpc::StatusCode::UNIMPLEMENTED, fmt::format("unknown service {}", service)),
      stats(), UnknownStats());
}

Dispatcher::Admission Dispatcher::Register(Call* call) {
  std::lock_guard lock(mu_);
  call->next_ = calls_;
  if (calls_ != nullptr) calls_->prev_ = call;
  calls_ = call;
  if (cancelling_) return Admission::kCancel;
  return ending_ ? Admission::kEnd : Admission::kServe;
}

void Dispatcher::Unregister(Call* call) {
  std::lock_guard lock(mu_);
  if (call->prev_ != nullptr) {
    call->prev_->next_ = call->next_;
  } else {
    calls_ = call->next_;
  }
  if (call->next_ != nullptr) call->next_->prev_ = call->prev_;
  call->prev_ = call->next_ = nullptr;
}

void Dispatcher::EndStreams() {
  std::lock_guard lock(mu_);
  ending_ = true;
  for (Call* c = calls_; c != nullptr; c = c->next_) c->EndStream();
}

void Dispatcher::RunHandler(Dispatch dispatch, std::function<void()> handler) {
  ++handlers_;
  if (dispatch == Dispatch::kInline) {
    handler();
    HandlerDone();
    return;
  }
  auto lane = dispatch == Dispatch::kWait ? procs::WorkerPool::Lane::kWait
                                          : procs::WorkerPool::Lane::kServe;
  pool_->Submit(lane, [this, self = shared_from_this(), handler = std::move(handler)] {
    handler();
    HandlerDone();
  });
}

void Dispatcher::HandlerDone() {
  std::lock_guard lock(mu_);
  if (--handlers_ == 0) no_handlers_.notify_all();
}

bool Dispatcher::WaitForHandlers(Clock::time_point until) {
  std::unique_lock lock(mu_);
  return no_handlers_.wait_until(lock, until, [&] { return handlers_ == 0; });
}

void Dispatcher::CancelAll() {
  std::lock_guard lock(mu_);
  cancelling_ = true;
  for (Call* c = calls_; c != nullptr; c = c->next_) c->CancelCall();
}

}  // namespace ravelin::transport::grpc
