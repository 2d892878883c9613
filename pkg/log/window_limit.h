#pragma once
// A limit on lines that outside input can cause: per slot at most one line a window, and the
// count of those left out in between, for the next line to tell.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "pkg/log/clock.h"

namespace ravelin::log {

class WindowLimit {
 public:
  WindowLimit(size_t slots, std::chrono::nanoseconds window,
              std::shared_ptr<const Clock> clock = SystemClock());

  // True when a line for `slot` (below `slots`) may be written now, with `*left_out` set to
  // the lines that were not since the last one; false, counting this one, when a line for it
  // was written less than a window ago. From any thread.
  bool Admit(size_t slot, uint64_t* left_out);

 private:
  struct Slot {
    std::atomic<int64_t> next_ns{0};  // on the clock's monotonic scale; 0: none yet
    std::atomic<uint64_t> left_out{0};
  };

  const std::chrono::nanoseconds window_;
  const std::shared_ptr<const Clock> clock_;
  std::vector<Slot> slots_;
};

}  // namespace ravelin::log
