#pragma once
// The time source of the loggers: wall-clock time for the lines, steady time for the
// sampling windows (so that a clock step cannot hold a window open). Tests inject their own.

#include <chrono>
#include <memory>

namespace ravelin::log {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() const = 0;
  virtual std::chrono::steady_clock::time_point Monotonic() const = 0;
};

// The machine's clocks.
std::shared_ptr<const Clock> SystemClock();

}  // namespace ravelin::log
