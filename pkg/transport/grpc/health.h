#pragma once
// grpc.health.v1.Health of the gRPC server. It knows the server as a whole, named by the empty
// text, and each application service the server serves by its name ("ipvs.v1.Ipvs"), all with
// one status: NOT_SERVING until the server serves, SERVING while it does, NOT_SERVING again
// from the moment it begins to stop. Check of any other name answers 5 "unknown service";
// Watch of it gets SERVICE_UNKNOWN, as the health protocol asks, and stays open. Watch sends
// the current status, then every change; the server ends open Watch calls when it stops.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "grpc/health/v1/health.pb.h"
#include "pkg/transport/grpc/service.h"

namespace ravelin::transport::grpc {

class HealthStatus {
 public:
  using ServingStatus = ::grpc::health::v1::HealthCheckResponse::ServingStatus;
  using Watcher = std::function<void(ServingStatus)>;

  ServingStatus Get() const;
  // From now on `service` answers with the status too.
  void Serve(std::string service);
  // The empty name, and those given to Serve.
  bool Knows(std::string_view service) const;
  // Tells every watcher when the status changes.
  void Set(ServingStatus status);

  // Calls `w` with the current status at once, then with each change, until Unwatch. The
  // calls are made under the store's lock, so a watcher sees the changes in order; it must
  // not block or call back into the store.
  uint64_t Watch(Watcher w);
  void Unwatch(uint64_t id);

 private:
  mutable std::mutex mu_;
  ServingStatus status_ = ::grpc::health::v1::HealthCheckResponse::NOT_SERVING;
  std::set<std::string, std::less<>> services_ = {""};
  uint64_t next_id_ = 1;
  std::map<uint64_t, Watcher> watchers_;
};

// The service "grpc.health.v1.Health" over `status`.
ServiceDesc HealthService(std::shared_ptr<HealthStatus> status);

}  // namespace ravelin::transport::grpc
