/*
 * Runs the refreshes before collecting, so the gauges they set appear in the same scrape's text.
 */
#include "pkg/metrics/exposition.h"

#include <prometheus/text_serializer.h>

#include <utility>

namespace ravelin::metrics {

std::string Exposition::Text() const {
  // A refresh or collector must not call Text, as this mutex is not recursive.
  std::lock_guard lock(scrape_mu_);
  for (const auto& refresh : refreshes_) refresh();
  std::vector<prometheus::MetricFamily> families = registry_.Collect();
  for (const auto& c : collectors_) {
    for (prometheus::MetricFamily& f : c->Collect()) families.push_back(std::move(f));
  }
  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace ravelin::metrics
