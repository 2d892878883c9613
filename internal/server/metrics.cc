/*
 * Gathers the build, process, apply, health and request metrics in one exposition and answers it
 * as text at a configured path. New decides whether there are metrics at all, the constructor
 * registers the fixed part, WatchHealth adds a hook that refreshes its gauges at scrape time, and
 * Serve adds the route. Serve belongs after the other routes, because its check for a collision
 * sees just those added so far.
 */
#include "internal/server/metrics.h"

#include <fmt/format.h>
#include <prometheus/gauge.h>

#include <string_view>
#include <utility>

#include "internal/server/apply_metrics.h"
#include "pkg/contrib/health/server.h"
#include "pkg/metrics/process.h"
#include "pkg/metrics/requests.h"
#include "pkg/text/quote.h"
#include "pkg/transport/http/route_context.h"

namespace ravelin::server {

std::shared_ptr<Metrics> Metrics::New(const conf::Server& c, const BuildInfo& build) {
  // A path alone is not enough: without the HTTP server there is nothing to serve it on.
  if (c.http().metrics_path().empty() || !c.http().enable()) return nullptr;
  return std::make_shared<Metrics>(c.http().metrics_path(), build);
}

Metrics::Metrics(std::string path, const BuildInfo& build)
    : path_(std::move(path)),
      exposition_(std::make_shared<metrics::Exposition>()),
      http_(std::make_shared<transport::RequestStats>("http",
                                                      transport::RequestStats::CodeText::kNumber)),
      grpc_(std::make_shared<transport::RequestStats>(
          "grpc", transport::RequestStats::CodeText::kGrpcName)) {
  prometheus::BuildGauge()
      .Name("ravelin_build_info")
      .Help("The version and source revision of the running program; always 1.")
      .Register(exposition_->registry())
      .Add({{"version", build.version}, {"revision", build.revision}})
      .Set(1);
  applies_ = std::make_shared<ApplyMetrics>(exposition_->registry());
  metrics::AddProcessMetrics(*exposition_);
  // The collector shares the two counters that the servers are given, so a scrape reads what they
  // have counted up to then.
  exposition_->Add(std::make_shared<metrics::RequestCollector>(
      std::vector<std::shared_ptr<const transport::RequestStats>>{http_, grpc_}));
}

void Metrics::WatchHealth(std::shared_ptr<const health::HealthService> health) {
  auto& family = prometheus::BuildGauge()
                     .Name("ravelin_health_status")
                     .Help(
                         "Each component's health as the health checks found it last: 1 up, "
                         "0 down.")
                     .Register(exposition_->registry());
  // Register returns a reference into the registry, so the hook can keep using the family after
  // this method has returned.
  exposition_->OnScrape([health = std::move(health), &family] {
    for (const auto& [name, status] : health->Snapshot()->components()) {
      // Add with labels it has seen before returns the gauge it made then, so repeated scrapes
      // update one series per component.
      family.Add({{"component", name}}).Set(status == ::api::health::Status::UP ? 1 : 0);
    }
  });
}

namespace {

// The probe is routed only when the health server starts, after this route: a path that
// differs from it by a trailing slash would take its requests with a redirect.
bool ShadowsProbe(std::string_view path) {
  const std::string_view probe = health::kProbePath;
  // One slash at most is cut: "/healthz/" becomes "/healthz" and matches, while "/healthz/x" stays
  // as it is and does not.
  if (path.ends_with('/')) path.remove_suffix(1);
  return path == probe;
}

}  // namespace

Result<void> Metrics::Serve(transport::http::Server& http) {
  // The question is put for GET, so a path that is routed for POST alone can still be taken.
  if (ShadowsProbe(path_) || http.Routes("GET", path_)) {
    return Fail(
        fmt::format("config: server.http.metrics_path: {} is already served by another route",
                    text::Quote(path_)));
  }
  // The handler captures the shared exposition and not this object, so the route does not need the
  // Metrics to outlive it.
  http.Route(
      "GET", path_,
      http.Guarded([exposition = exposition_](transport::http::RouteContext& rc) -> Result<void> {
        rc.transport().reply_header().Set("Content-Type", metrics::kContentType);
        rc.body() = exposition->Text();
        rc.set_status(200);
        return {};
      }),
      transport::http::Dispatch::kInline);
  return {};
}

}  // namespace ravelin::server
