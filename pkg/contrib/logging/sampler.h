#pragma once
// Sampling of the JSON form: per level and message text, in windows that open at the first
// entry after the previous window closed, the first `first` entries pass and after them
// every `thereafter`-th. Lock-free: many threads log at once.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "pkg/log/clock.h"
#include "pkg/log/log.h"

namespace ravelin::logging {

struct SamplingSettings {
  uint64_t first = 100;
  uint64_t thereafter = 100;
  std::chrono::nanoseconds tick = std::chrono::seconds(1);
};

class Sampler {
 public:
  Sampler(SamplingSettings settings, std::shared_ptr<const log::Clock> clock);

  // True when the entry is to be written.
  bool Admit(log::Level level, std::string_view message);

 private:
  struct Counter {
    std::atomic<int64_t> window_end{0};
    std::atomic<uint64_t> count{0};
  };
  // Messages share a counter when their hashes meet in the same slot, a bounded table in
  // place of one counter per distinct text. The base logger is given an empty message for
  // every entry but the warning about unpaired values, so here the count effectively runs
  // per level.
  static constexpr size_t kSlots = 256;
  static constexpr size_t kLevels = 5;

  uint64_t Count(Counter& c, int64_t now);

  SamplingSettings settings_;
  std::shared_ptr<const log::Clock> clock_;
  std::unique_ptr<std::array<Counter, kSlots * kLevels>> counters_;
};

}  // namespace ravelin::logging
