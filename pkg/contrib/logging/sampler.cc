#include "pkg/contrib/logging/sampler.h"

namespace ravelin::logging {
namespace {

// FNV-1a.
uint32_t Hash(std::string_view s) {
  uint32_t h = 2166136261u;
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

}  // namespace

Sampler::Sampler(SamplingSettings settings, std::shared_ptr<const log::Clock> clock)
    : settings_(settings),
      clock_(std::move(clock)),
      counters_(std::make_unique<std::array<Counter, kSlots * kLevels>>()) {}

bool Sampler::Admit(log::Level level, std::string_view message) {
  size_t slot = static_cast<size_t>(level) * kSlots + Hash(message) % kSlots;
  int64_t now = clock_->Monotonic().time_since_epoch() / std::chrono::nanoseconds(1);
  uint64_t n = Count((*counters_)[slot], now);
  if (n <= settings_.first) return true;
  return settings_.thereafter > 0 && (n - settings_.first) % settings_.thereafter == 0;
}

uint64_t Sampler::Count(Counter& c, int64_t now) {
  int64_t end = c.window_end.load();
  if (now < end) return c.count.fetch_add(1) + 1;
  // The window has closed: this entry opens the next one. Of several threads that find it
  // closed, one opens it and the others count in it; an entry that races with the opening
  // may be counted in the old window, which only shifts the sampling by that entry.
  if (c.window_end.compare_exchange_strong(end, now + settings_.tick.count())) {
    c.count.store(1);
    return 1;
  }
  return c.count.fetch_add(1) + 1;
}

}  // namespace ravelin::logging
