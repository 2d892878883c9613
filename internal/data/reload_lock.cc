#include "internal/data/reload_lock.h"

#include <algorithm>

namespace ravelin::data {

Result<ReloadLock::Held> ReloadLock::Acquire(const Context& ctx) {
  // Set by the context's callback under mu_; the wait never asks the context itself, since
  // that may run the callbacks on this thread while mu_ is held.
  bool ended = false;
  uint64_t ticket = 0;
  {
    std::lock_guard lock(mu_);
    ticket = next_ticket_++;
    queue_.push_back(ticket);
  }
  DoneCallback wake = ctx.OnDone([this, &ended] {
    {
      std::lock_guard lock(mu_);
      ended = true;
    }
    cv_.notify_all();
  });
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return (!held_ && queue_.front() == ticket) || ended; });
    if (!held_ && queue_.front() == ticket) {
      queue_.pop_front();
      held_ = true;
      return Held(this);
    }
    queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
  }
  // The next waiter may be first in line now.
  cv_.notify_all();
  return Fail(ctx.Err().value_or(ErrCanceled()));
}

size_t ReloadLock::Waiting() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void ReloadLock::Release() {
  {
    std::lock_guard lock(mu_);
    held_ = false;
  }
  cv_.notify_all();
}

}  // namespace ravelin::data
