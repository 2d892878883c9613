/*
 * Limits lines per slot without a lock: a compare-and-swap on the slot's deadline picks one
 * winner, which takes and clears the count the losers add to.
 */
#include "pkg/log/window_limit.h"

#include <utility>

namespace ravelin::log {

WindowLimit::WindowLimit(size_t slots, std::chrono::nanoseconds window,
                         std::shared_ptr<const Clock> clock)
    : window_(window), clock_(std::move(clock)), slots_(slots) {}

bool WindowLimit::Admit(size_t slot, uint64_t* left_out) {
  Slot& s = slots_[slot];
  const int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->Monotonic().time_since_epoch())
          .count();
  // With a 10 s window, a line admitted at 5 s moves the deadline to 15 s, and a call at exactly
  // 15 s can win.
  int64_t next = s.next_ns.load(std::memory_order_relaxed);
  // One thread wins the window; the others only count.
  if ((next != 0 && now < next) ||
      !s.next_ns.compare_exchange_strong(next, now + window_.count(), std::memory_order_relaxed)) {
    s.left_out.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  *left_out = s.left_out.exchange(0, std::memory_order_relaxed);
  return true;
}

}  // namespace ravelin::log
