#pragma once
// The cluster applies as metrics: ravelin_cluster_applies_total{result},
// ravelin_reload_duration_seconds, ravelin_reload_lock_wait_seconds,
// ravelin_last_apply_success_timestamp_seconds and ravelin_config_file_bytes.

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <array>

#include "internal/biz/apply_observer.h"

namespace ravelin::server {

class ApplyMetrics final : public biz::ApplyObserver {
 public:
  // Registers the families in `registry`, every result's count at zero.
  explicit ApplyMetrics(prometheus::Registry& registry);

  void Applied(biz::ApplyResult result) override;
  void LockWaited(std::chrono::nanoseconds waited) override;
  void Reloaded(std::chrono::nanoseconds took) override;
  void Written(size_t bytes) override;

 private:
  // Every result, in the order of their values, each counted under its name.
  static constexpr std::array kResults = {
      biz::ApplyResult::kSuccess, biz::ApplyResult::kInvalid, biz::ApplyResult::kWriteError,
      biz::ApplyResult::kReloadError, biz::ApplyResult::kLockTimeout};

  std::array<prometheus::Counter*, kResults.size()> applies_;  // by ApplyResult
  prometheus::Histogram& reload_;
  prometheus::Histogram& lock_wait_;
  prometheus::Gauge& last_success_;
  prometheus::Gauge& file_bytes_;
};

}  // namespace ravelin::server
