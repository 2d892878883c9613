#pragma once
// The agent's metrics (server.http.metrics_path): the request counts of both servers, the
// cluster applies, the health of the components, the build and the process, served on the
// HTTP server in the Prometheus text format.

#include <memory>
#include <string>

#include "conf/conf.pb.h"
#include "internal/biz/apply_observer.h"
#include "pkg/contrib/health/health.h"
#include "pkg/errors/error.h"
#include "pkg/metrics/exposition.h"
#include "pkg/transport/http/server.h"
#include "pkg/transport/request_stats.h"

namespace ravelin::server {

// ravelin_build_info{version,revision}.
struct BuildInfo {
  std::string version;
  std::string revision;
};

class Metrics {
 public:
  // The metrics when server.http.metrics_path names a path and the HTTP server is enabled;
  // null otherwise, and then nothing is counted anywhere.
  static std::shared_ptr<Metrics> New(const conf::Server& c, const BuildInfo& build);

  explicit Metrics(std::string path, const BuildInfo& build);

  // What each server counts its requests in (ServerSettings::stats).
  const std::shared_ptr<transport::RequestStats>& http_requests() const { return http_; }
  const std::shared_ptr<transport::RequestStats>& grpc_requests() const { return grpc_; }
  // What the use case and the repository tell of each apply.
  const std::shared_ptr<biz::ApplyObserver>& applies() const { return applies_; }

  // ravelin_health_status{component}, 1 for UP and 0 otherwise, read from `health` at each
  // scrape. Only before Serve.
  void WatchHealth(std::shared_ptr<const health::HealthService> health);

  // Adds GET PATH to `http`, behind its gate like the API routes, answered on the I/O thread.
  // Fails with "config: server.http.metrics_path: ..." when a route added so far, or the
  // health probe, already answers the path or would be redirected to it.
  Result<void> Serve(transport::http::Server& http);

  const metrics::Exposition& exposition() const { return *exposition_; }

 private:
  const std::string path_;
  std::shared_ptr<metrics::Exposition> exposition_;
  std::shared_ptr<transport::RequestStats> http_;
  std::shared_ptr<transport::RequestStats> grpc_;
  std::shared_ptr<biz::ApplyObserver> applies_;
};

}  // namespace ravelin::server
