/*
 * Serves the standard library's system and steady clocks through one shared Clock object, built on
 * the first SystemClock call.
 */
#include "pkg/log/clock.h"

namespace ravelin::log {
namespace {

class MachineClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point Monotonic() const override {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace

std::shared_ptr<const Clock> SystemClock() {
  // Never deleted, so code that runs during static destruction can still copy it.
  static const auto* clock = new std::shared_ptr<const Clock>(std::make_shared<MachineClock>());
  return *clock;
}

}  // namespace ravelin::log
