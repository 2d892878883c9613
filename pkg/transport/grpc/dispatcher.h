#pragma once
// The one generic handler behind every service of the method table. grpc++ hands it each
// call whose method no library service claims; it looks the method up, reads the request,
// and runs the handler on the worker pool, so that a handler may block until its deadline
// without holding the threads that move the bytes. Only handlers that never wait run on the
// grpc++ callback thread that read the request.

#include <grpcpp/generic/async_generic_service.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "pkg/auth/authenticator.h"
#include "pkg/auth/refusal_log.h"
#include "pkg/context/context.h"
#include "pkg/log/log.h"
#include "pkg/middleware/middleware.h"
#include "pkg/procs/pool.h"
#include "pkg/transport/grpc/service.h"
#include "pkg/transport/request_stats.h"

namespace ravelin::transport::grpc {

class Call;

class Dispatcher final : public ::grpc::CallbackGenericService,
                         public std::enable_shared_from_this<Dispatcher> {
 public:
  // A positive `timeout` bounds every unary call from its start (an earlier client deadline
  // stays), and the wait for the one request of a server stream.
  Dispatcher(std::shared_ptr<procs::WorkerPool> pool, std::chrono::nanoseconds timeout,
             std::shared_ptr<log::Logger> logger);

  // From now on every call but those of grpc.health.v1.Health must carry an accepted
  // bearer token in its "authorization" metadata; one that does not is answered 16
  // (unauthenticated) before its request is read, and logged through `refusals`. Only
  // before Serve.
  void Authenticate(std::shared_ptr<const auth::Authenticator> authenticator,
                    std::shared_ptr<auth::RefusalLog> refusals);

  // Every call's record names the subject of the client certificate that TLS verified.
  // Only with mutual TLS, and before Serve.
  void NameClientCertificates() { name_client_certificates_ = true; }

  // From now on every unary call of a method added later, and every call of an unknown
  // method, is counted in `stats` (streaming calls are not). Only before the first Add.
  void Count(std::shared_ptr<RequestStats> stats) { stats_ = std::move(stats); }
  RequestStats* stats() const { return stats_.get(); }

  // Adds the methods of `desc`, each unary handler wrapped in `chain` once, here. Only
  // before Serve.
  void Add(const ServiceDesc& desc, const middleware::Middleware& chain);

  // Every call from now on derives its context from `run`, and carries `endpoint` in its
  // transport record.
  void Serve(const Context& run, std::string endpoint);
  // The server is stopping: streaming calls end once their queued replies are out, and
  // streaming calls that begin from now on end the same way at once.
  void EndStreams();
  // The stop may wait no longer: every call in progress, and every one that begins from now
  // on, is cancelled.
  void CancelAll();

  ::grpc::ServerGenericBidiReactor* CreateReactor(
      ::grpc::GenericCallbackServerContext* ctx) override;

  // A unary method with its handler inside the chain.
  struct Unary {
    const google::protobuf::Message* request;
    const google::protobuf::Message* reply;
    middleware::Handler handler;
    Dispatch dispatch;
    OperationStats* stats;  // null when calls are not counted
  };

  // Runs a call's handler as `dispatch` says, counted until it returns: kInline at once on
  // the calling thread, the others on the worker pool.
  void RunHandler(Dispatch dispatch, std::function<void()> handler);
  // Waits until no handler runs, or until `until`; true when none runs.
  bool WaitForHandlers(Clock::time_point until);

  // What calls share with the dispatcher.
  const log::Helper& log() const { return log_; }
  // The earlier of the client's deadline and the configured limit for a call that begins
  // now; none without either.
  std::optional<Clock::time_point> RequestDeadline(
      const ::grpc::GenericCallbackServerContext& call) const;
  // A context for a call that begins now, and the function that cancels it: a child of the
  // run context, for a `limited` call with the earlier of the client's deadline and the
  // configured limit, carrying the transport record (the call's method, metadata and
  // identity: its peer's address, the name of the token it was admitted with, and its
  // certificate as NameClientCertificates asks).
  std::pair<Context, CancelFunc> CallContext(const ::grpc::GenericCallbackServerContext& call,
                                             bool limited, std::string token_name) const;

  // Registered calls are those that EndStreams and CancelAll reach. Register tells what the
  // call must do at once: nothing, end (a stream during a stop) or cancel.
  enum class Admission { kServe, kEnd, kCancel };
  Admission Register(Call* call);
  void Unregister(Call* call);

 private:
  void HandlerDone();
  OperationStats* UnknownStats() const { return stats_ != nullptr ? stats_->Unknown() : nullptr; }
  // The refusal of a call that needs a token and carries none that is accepted; else the
  // name of the accepted token, empty when none is needed.
  std::variant<::grpc::Status, std::string> Admit(const ::grpc::GenericCallbackServerContext& call,
                                                  bool known) const;

  std::shared_ptr<procs::WorkerPool> pool_;
  std::chrono::nanoseconds timeout_;
  log::Helper log_;
  std::shared_ptr<const auth::Authenticator> authenticator_;
  std::shared_ptr<auth::RefusalLog> refusals_;
  bool name_client_certificates_ = false;
  std::shared_ptr<RequestStats> stats_;
  // By full method name, "/ipvs.v1.Ipvs/CreateIpvsCluster".
  std::unordered_map<std::string, Unary> unary_;
  std::unordered_map<std::string, StreamDesc> streams_;
  std::unordered_set<std::string> services_;
  Context run_ = Context::Background();
  std::string endpoint_;

  std::mutex mu_;
  Call* calls_ = nullptr;  // intrusive list of registered calls
  bool ending_ = false;
  bool cancelling_ = false;
  // Queued or running on the pool. Counted up without mu_: a call counts its handler while
  // holding its own lock, and EndStreams takes the call locks while holding mu_. Counted down
  // under mu_, so that WaitForHandlers misses no wake-up.
  std::atomic<int> handlers_ = 0;
  std::condition_variable no_handlers_;
};

// A call in progress, as the dispatcher's stop steps reach it.
class Call {
 public:
  virtual ~Call() = default;
  // Ends a streaming call after its queued replies.
  virtual void EndStream() {}
  // Cancels the call.
  virtual void CancelCall() = 0;

 private:
  friend class Dispatcher;
  Call* prev_ = nullptr;
  Call* next_ = nullptr;
};

}  // namespace ravelin::transport::grpc
