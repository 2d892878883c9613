#include "pkg/auth/refusal_log.h"

#include <utility>

namespace ravelin::auth {

RefusalLog::RefusalLog(std::string tag, std::shared_ptr<log::Logger> logger,
                       std::shared_ptr<const log::Clock> clock)
    : tag_(std::move(tag)), logger_(std::move(logger)), clock_(std::move(clock)) {}

log::Helper RefusalLog::Log() const { return log::Helper(logger_ ? logger_ : log::Global()); }

void RefusalLog::Refused(Refusal r, std::string_view operation, std::string_view peer) {
  Window& w = windows_[static_cast<size_t>(r)];
  const int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->Monotonic().time_since_epoch())
          .count();
  int64_t next = w.next_ns.load(std::memory_order_relaxed);
  const int64_t after = now + std::chrono::nanoseconds(kWindow).count();
  // One thread wins the window; the others only count.
  if ((next != 0 && now < next) ||
      !w.next_ns.compare_exchange_strong(next, after, std::memory_order_relaxed)) {
    w.left_out.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const uint64_t left_out = w.left_out.exchange(0, std::memory_order_relaxed);
  const std::string from = peer.empty() ? "an unknown peer" : std::string(peer);
  if (left_out == 0) {
    Log().Warnf("{} refused {} from {}: {}", tag_, operation, from, RefusalText(r));
  } else {
    Log().Warnf("{} refused {} from {}: {}; {} more for this reason since the last line", tag_,
                operation, from, RefusalText(r), left_out);
  }
}

}  // namespace ravelin::auth
