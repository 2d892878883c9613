/*
 * Turns the events of a create or update into Prometheus samples. The constructor registers the
 * metric families in the given registry and keeps only references and pointers to the metrics,
 * which the registry's families own, so the registry must outlive this object. After that each
 * event method goes straight to its metric, without building a name or a label again.
 */
#include "internal/server/apply_metrics.h"

#include <chrono>
#include <string>

namespace ravelin::server {
namespace {

// Keeps the fraction: 250 ms comes out as 0.25, which the histogram bounds, also in seconds, need.
double Seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

ApplyMetrics::ApplyMetrics(prometheus::Registry& registry)
    : reload_(prometheus::BuildHistogram()
                  .Name("ravelin_reload_duration_seconds")
                  .Help("Time that systemctl reload ldirectord took, whatever its result.")
                  .Register(registry)
                  .Add({}, prometheus::Histogram::BucketBoundaries{0.01, 0.025, 0.05, 0.1, 0.25,
                                                                   0.5, 1, 2.5, 5, 10, 30})),
      lock_wait_(prometheus::BuildHistogram()
                     .Name("ravelin_reload_lock_wait_seconds")
                     .Help("Time that a create or update waited for the reload lock.")
                     .Register(registry)
                     .Add({}, prometheus::Histogram::BucketBoundaries{0.0001, 0.001, 0.01, 0.1, 0.5,
                                                                      1, 2.5, 5, 10, 30})),
      last_success_(prometheus::BuildGauge()
                        .Name("ravelin_last_apply_success_timestamp_seconds")
                        .Help("When a definition was last written and reloaded, in seconds "
                              "since the epoch; 0 before the first.")
                        .Register(registry)
                        .Add({})),
      file_bytes_(prometheus::BuildGauge()
                      .Name("ravelin_config_file_bytes")
                      .Help("Size of the ldirectord file written last, in bytes.")
                      .Register(registry)
                      .Add({})) {
  // A local reference is enough here, since the counters of this family are kept one by one in
  // applies_.
  auto& family = prometheus::BuildCounter()
                     .Name("ravelin_cluster_applies_total")
                     .Help(
                         "Creates and updates, by how they ended: success, invalid, "
                         "write_error, reload_error, lock_timeout.")
                     .Register(registry);
  // Proves at compile time that the results' values run from 0 without a gap, so the loop below
  // fills each slot of applies_ and no index passes its end.
  static_assert(
      [] {
        for (size_t i = 0; i < kResults.size(); ++i) {
          if (static_cast<size_t>(kResults[i]) != i) return false;
        }
        return true;
      }(),
      "applies_ is indexed by a result's value");
  for (biz::ApplyResult r : kResults) {
    // Adding the label set now is what exports a zero before the first event.
    applies_[static_cast<size_t>(r)] =
        &family.Add({{"result", std::string(biz::ApplyResultName(r))}});
  }
}

// `result` must be one of kResults, as its value is the index. Only a success moves the timestamp;
// a failed apply leaves the time of the last good one standing.
void ApplyMetrics::Applied(biz::ApplyResult result) {
  applies_[static_cast<size_t>(result)]->Increment();
  if (result == biz::ApplyResult::kSuccess) {
    // Wall-clock time, because the gauge is read as seconds since the epoch.
    last_success_.Set(
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
  }
}

void ApplyMetrics::LockWaited(std::chrono::nanoseconds waited) {
  lock_wait_.Observe(Seconds(waited));
}

void ApplyMetrics::Reloaded(std::chrono::nanoseconds took) { reload_.Observe(Seconds(took)); }

void ApplyMetrics::Written(size_t bytes) { file_bytes_.Set(static_cast<double>(bytes)); }

}  // namespace ravelin::server
