/*
 * Converts live request statistics into three Prometheus families whenever Collect is called.
 * Collect walks the RequestStats objects it holds, adds an in-flight gauge for each, and for each
 * operation adds its counters by code and a histogram built by HistogramOf. Nothing is kept
 * between calls, so the totals come straight from the stats.
 */
#include "pkg/metrics/requests.h"

#include <prometheus/metric_family.h>

#include <limits>
#include <string>

namespace ravelin::metrics {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

ClientMetric::Histogram HistogramOf(const transport::OperationStats& op) {
  ClientMetric::Histogram h;
  const auto buckets = op.Buckets();
  uint64_t cumulative = 0;
  for (size_t i = 0; i < transport::OperationStats::kBoundsNs.size(); ++i) {
    // Prometheus buckets count everything at or below their bound, while `buckets` holds separate
    // counts per range, hence the running sum: 2 and then 1 become 2 and 3.
    cumulative += buckets[i];
    h.bucket.push_back({cumulative, transport::OperationStats::BoundSeconds(i)});
  }
  // The last element must be the slot beyond the final bound; one already summed in the loop would
  // count twice.
  cumulative += buckets.back();
  h.bucket.push_back({cumulative, std::numeric_limits<double>::infinity()});
  // Taken from the running sum, so the count equals the +Inf bucket even if requests are recorded
  // meanwhile.
  h.sample_count = cumulative;
  h.sample_sum = op.SumSeconds();
  return h;
}

}  // namespace

std::vector<MetricFamily> RequestCollector::Collect() const {
  MetricFamily total{"ravelin_requests_total",
                     "Requests answered, by transport, operation and answer code (HTTP status or "
                     "gRPC code name).",
                     MetricType::Counter,
                     {}};
  MetricFamily duration{"ravelin_request_duration_seconds",
                        "Time from a request's arrival to its answer, by transport and operation.",
                        MetricType::Histogram,
                        {}};
  MetricFamily in_flight{"ravelin_requests_in_flight",
                         "Requests being answered now, by transport.",
                         MetricType::Gauge,
                         {}};
  for (const auto& stats : stats_) {
    ClientMetric now;
    now.label = {{"transport", stats->transport()}};
    now.gauge.value = static_cast<double>(stats->InFlight());
    in_flight.metric.push_back(std::move(now));
    stats->EachOperation([&](const transport::OperationStats& op) {
      op.EachCode([&](int code, uint64_t count) {
        ClientMetric m;
        // The text depends on the stats object: 200 may read "200" for HTTP and 0 "OK" for gRPC.
        m.label = {{"code", stats->CodeLabel(code)},
                   {"operation", op.name()},
                   {"transport", stats->transport()}};
        m.counter.value = static_cast<double>(count);
        total.metric.push_back(std::move(m));
      });
      // Sits outside EachCode, so an operation gets one histogram across all its codes: two
      // answers of 200 and one of 503 give a count of 3.
      ClientMetric m;
      m.label = {{"operation", op.name()}, {"transport", stats->transport()}};
      m.histogram = HistogramOf(op);
      duration.metric.push_back(std::move(m));
    });
  }
  return {std::move(total), std::move(duration), std::move(in_flight)};
}

}  // namespace ravelin::metrics
