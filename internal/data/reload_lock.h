#pragma once
// A lock taken in arrival order (first come, first served) whose waiters give up when their
// request context ends. Fairness matters here: each holder writes a file and reloads a
// service, and the last request to arrive must be the last to take effect.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace ravelin::data {

class ReloadLock {
 public:
  // Releases the lock when destroyed.
  class Held {
   public:
    Held(Held&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Held& operator=(Held&&) = delete;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      if (lock_ != nullptr) lock_->Release();
    }

   private:
    friend class ReloadLock;
    explicit Held(ReloadLock* lock) : lock_(lock) {}
    ReloadLock* lock_;
  };

  // Waits for the lock behind everyone who asked earlier. When `ctx` ends first, the wait is
  // abandoned and the context's error returned; a free lock is taken even then.
  Result<Held> Acquire(const Context& ctx);

  // How many requests wait behind the holder.
  size_t Waiting() const;

 private:
  void Release();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  uint64_t next_ticket_ = 0;
  std::deque<uint64_t> queue_;  // tickets of the waiters, in arrival order
};

}  // namespace ravelin::data
