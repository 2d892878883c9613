#pragma once
// The request counts of the servers as metric families: ravelin_requests_total{transport,
// operation,code}, ravelin_request_duration_seconds{transport,operation} and
// ravelin_requests_in_flight{transport}.

#include <prometheus/collectable.h>

#include <memory>
#include <vector>

#include "pkg/transport/request_stats.h"

namespace ravelin::metrics {

class RequestCollector final : public prometheus::Collectable {
 public:
  explicit RequestCollector(std::vector<std::shared_ptr<const transport::RequestStats>> stats)
      : stats_(std::move(stats)) {}

  // A count per operation and code seen so far; a histogram per operation registered, those
  // not asked yet at zero, so that a rate over them starts from the first request.
  std::vector<prometheus::MetricFamily> Collect() const override;

 private:
  std::vector<std::shared_ptr<const transport::RequestStats>> stats_;
};

}  // namespace ravelin::metrics
