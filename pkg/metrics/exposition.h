#pragma once
// The metrics of the process in the Prometheus text format: a registry of families that the
// code updates as things happen, collectors that read counts kept elsewhere, and refreshes
// that set gauges from the process's state, run at each scrape.
//
//   metrics::Exposition e;
//   auto& up = prometheus::BuildGauge().Name("x_up").Help("...").Register(e.registry());
//   e.OnScrape([&] { ... });
//   std::string text = e.Text();  // served with kContentType

#include <prometheus/collectable.h>
#include <prometheus/registry.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ravelin::metrics {

// The text format 0.0.4.
inline constexpr char kContentType[] = "text/plain; version=0.0.4; charset=utf-8";

class Exposition {
 public:
  Exposition() = default;
  Exposition(const Exposition&) = delete;
  Exposition& operator=(const Exposition&) = delete;

  prometheus::Registry& registry() { return registry_; }

  // `refresh` runs at each scrape, before anything is collected. Only before the first Text.
  void OnScrape(std::function<void()> refresh) { refreshes_.push_back(std::move(refresh)); }
  // Families that `collector` makes at each scrape, after the registry's. Only before the
  // first Text.
  void Add(std::shared_ptr<const prometheus::Collectable> collector) {
    collectors_.push_back(std::move(collector));
  }

  // Every family, serialized. One scrape at a time: the refreshes set gauges from readings
  // that two scrapes at once would take twice.
  std::string Text() const;

 private:
  prometheus::Registry registry_;
  std::vector<std::function<void()>> refreshes_;
  std::vector<std::shared_ptr<const prometheus::Collectable>> collectors_;
  mutable std::mutex scrape_mu_;
};

}  // namespace ravelin::metrics
