#pragma once
// The health server: plugs the "/healthz" probe into the HTTP server when it starts, and
// ends the checker task when it stops.

#include <memory>
#include <vector>

#include "pkg/contrib/health/health.h"
#include "pkg/log/log.h"
#include "pkg/transport/http/server.h"
#include "pkg/transport/transport.h"

namespace ravelin::health {

// Where the probe is served.
inline constexpr char kProbePath[] = "/healthz";

class Server final : public transport::Server {
 public:
  Server(std::shared_ptr<HealthService> service, std::shared_ptr<transport::http::Server> http);

  // Registers GET "/healthz" on the HTTP server (when there is one) and returns at once.
  // The probe answers the HealthReply by Accept (JSON by default): 200 when UP, 503 when
  // DOWN. It runs on the I/O thread, with no middleware: a busy worker pool never fails it.
  Result<void> Start(const Context& ctx) override;
  // Signals the checker task to end; never waits.
  Result<void> Stop(const Context& ctx) override;

  const std::shared_ptr<HealthService>& service() const { return service_; }

 private:
  std::shared_ptr<HealthService> service_;
  std::shared_ptr<transport::http::Server> http_;
};

// The health service over `checkers`, whose task starts at once, and its server on `http`
// (which may be null: the probe is then served nowhere).
std::shared_ptr<Server> NewServer(std::shared_ptr<log::Logger> logger,
                                  std::shared_ptr<transport::http::Server> http,
                                  std::vector<std::shared_ptr<Checker>> checkers);

}  // namespace ravelin::health
