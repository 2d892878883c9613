/*
 * Answers health checks from one shared status store and pushes its changes to open streams.
 * HealthService wraps the store in a unary check and a stream opener, which makes a WatchHandler
 * for each call. The handler registers a callback with the store, and Set runs the callbacks while
 * it holds the store's lock. Locks are taken handler first, then store, so a callback must not
 * take the handler's lock.
 */
#include "pkg/transport/grpc/health.h"

#include <utility>

#include "pkg/errors/status.h"

namespace ravelin::transport::grpc {
namespace {

using ::grpc::health::v1::HealthCheckRequest;
using ::grpc::health::v1::HealthCheckResponse;

constexpr int kNotFound = 5;

// One Watch call: subscribed on its request, unsubscribed when the call ends.
class WatchHandler final : public StreamHandler {
 public:
  WatchHandler(std::shared_ptr<HealthStatus> status, std::shared_ptr<StreamSender> sender)
      : status_(std::move(status)), sender_(std::move(sender)) {}

  Result<void> OnRequest(const google::protobuf::Message& msg) override {
    const auto& req = static_cast<const HealthCheckRequest&>(msg);
    std::lock_guard lock(mu_);
    // A second subscription would overwrite id_, and OnEnd could then no longer remove the first
    // watcher.
    if (sender_ == nullptr || watching_) return {};
    if (!status_->Knows(req.service())) {
      HealthCheckResponse reply;
      reply.set_status(HealthCheckResponse::SERVICE_UNKNOWN);
      sender_->Send(reply);
      return {};
    }
    watching_ = true;
    // The callback holds its own reference to the sender instead of `this`, so it needs neither
    // the handler's lock nor its lifetime. It runs once with the current status before Watch
    // returns, so before id_ is set.
    id_ = status_->Watch([sender = sender_](HealthStatus::ServingStatus s) {
      HealthCheckResponse reply;
      reply.set_status(s);
      sender->Send(reply);
    });
    return {};
  }

  void OnEnd() override {
    std::lock_guard lock(mu_);
    // Unwatch waits for the store's lock, so once it returns no Set is still inside this call's
    // callback.
    if (watching_) status_->Unwatch(id_);
    watching_ = false;
    sender_ = nullptr;
  }

 private:
  std::shared_ptr<HealthStatus> status_;
  std::mutex mu_;
  std::shared_ptr<StreamSender> sender_;  // null once the call has ended
  bool watching_ = false;
  uint64_t id_ = 0;
};

}  // namespace

HealthStatus::ServingStatus HealthStatus::Get() const {
  std::lock_guard lock(mu_);
  return status_;
}

void HealthStatus::Serve(std::string service) {
  std::lock_guard lock(mu_);
  services_.insert(std::move(service));
}

bool HealthStatus::Knows(std::string_view service) const {
  std::lock_guard lock(mu_);
  return services_.contains(service);
}

void HealthStatus::Set(ServingStatus status) {
  std::lock_guard lock(mu_);
  // Setting SERVING twice in a row notifies the watchers once.
  if (status == status_) return;
  status_ = status;
  for (const auto& [id, w] : watchers_) w(status);
}

uint64_t HealthStatus::Watch(Watcher w) {
  std::lock_guard lock(mu_);
  // The first call and the insertion share one lock, so no Set can slip between them and be
  // missed.
  w(status_);
  uint64_t id = next_id_++;
  watchers_.emplace(id, std::move(w));
  return id;
}

void HealthStatus::Unwatch(uint64_t id) {
  std::lock_guard lock(mu_);
  watchers_.erase(id);
}

ServiceDesc HealthService(std::shared_ptr<HealthStatus> status) {
  middleware::Handler check = [status](const Context&, const google::protobuf::Message& msg,
                                       google::protobuf::Message* out) -> Result<void> {
    const auto& req = static_cast<const HealthCheckRequest&>(msg);
    if (!status->Knows(req.service())) {
      return Fail(errors::GrpcStatus(kNotFound, "unknown service").ToError());
    }
    static_cast<HealthCheckResponse*>(out)->set_status(status->Get());
    return {};
  };
  StreamOpener watch = [status](const Context&, std::shared_ptr<StreamSender> sender) {
    return std::make_shared<WatchHandler>(status, std::move(sender));
  };
  return ServiceDesc{
      .name = "grpc.health.v1.Health",
      .methods = {MethodDesc{"Check", &HealthCheckRequest::default_instance(),
                             &HealthCheckResponse::default_instance(), std::move(check),
                             Dispatch::kInline}},
      .streams = {StreamDesc{"Watch", &HealthCheckRequest::default_instance(),
                             &HealthCheckResponse::default_instance(), false, std::move(watch)}},
  };
}

}  // namespace ravelin::transport::grpc
