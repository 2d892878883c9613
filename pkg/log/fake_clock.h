/*
 * Holds wall and steady time in two atomics that change only through Advance, so a test can cross
 * a time window without sleeping.
 */
#pragma once
// A clock that stands still until a test moves it.

#include <atomic>
#include <chrono>

#include "pkg/log/clock.h"

namespace ravelin::log {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point now) : wall_(now) {}

  std::chrono::system_clock::time_point Now() const override { return wall_.load(); }
  std::chrono::steady_clock::time_point Monotonic() const override { return steady_.load(); }

  // Each clock is loaded and then stored in separate steps, so concurrent calls could lose an
  // advance; move it from one thread at a time.
  void Advance(std::chrono::nanoseconds d) {
    wall_.store(wall_.load() + std::chrono::duration_cast<std::chrono::system_clock::duration>(d));
    steady_.store(steady_.load() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
  }

 private:
  std::atomic<std::chrono::system_clock::time_point> wall_;
  // Starts at the steady clock's epoch, so Monotonic returns the total advanced so far.
  std::atomic<std::chrono::steady_clock::time_point> steady_{};
};

}  // namespace ravelin::log
