#include "pkg/procs/pool.h"

#include <malloc.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "pkg/log/log.h"
#include "pkg/procs/worker_pool.h"

namespace ravelin::procs {

// One lane: a queue and the threads that take from it. Threads hold the state by a shared
// pointer, so a thread that is still returning after the pool's destructor has seen it end
// touches nothing freed.
struct WorkerPool::LaneState {
  std::mutex mu;
  std::condition_variable work;   // a task was queued, or the lane stops
  std::condition_variable ended;  // a thread ended
  std::deque<std::function<void()>> tasks;
  int threads = 0;
  int idle = 0;
  int max_threads = 0;
  // Threads above this many end after `idle_for` without work.
  int permanent = 0;
  std::chrono::milliseconds idle_for{0};
  // Give freed memory back to the system once the lane has had no task for `trim_after`.
  bool trim = false;
  std::chrono::milliseconds trim_after{0};
  bool trim_due = false;  // a task has ended since the last trim
  bool stopping = false;

  static void Run(std::shared_ptr<LaneState> self) {
    std::unique_lock lock(self->mu);
    auto ready = [&] { return !self->tasks.empty() || self->stopping; };
    for (;;) {
      if (self->tasks.empty()) {
        if (self->stopping) break;
        ++self->idle;
        bool woke = true;
        if (self->trim_due) {
          // The first thread to find the lane still idle after the delay trims; then all
          // wait as before.
          const bool got = self->work.wait_for(lock, self->trim_after, ready);
          --self->idle;
          if (!got && self->trim_due) {
            self->trim_due = false;
            lock.unlock();
            malloc_trim(0);
            lock.lock();
          }
          continue;
        }
        if (self->threads > self->permanent) {
          woke = self->work.wait_for(lock, self->idle_for, ready);
        } else {
          self->work.wait(lock, ready);
        }
        --self->idle;
        if (!woke) break;
        continue;
      }
      std::function<void()> task = std::move(self->tasks.front());
      self->tasks.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // its captures go before the lock is taken again
      lock.lock();
      if (self->trim) self->trim_due = true;
    }
    --self->threads;
    self->ended.notify_all();
  }

  // Called with `mu` held. When the system has no thread to give (a thread or memory limit),
  // the task stays queued for a thread of the lane that runs already, or for the next Submit
  // that can start one: a full system slows the handlers down, it does not end the process.
  void Spawn(const std::shared_ptr<LaneState>& self) {
    try {
      std::thread([self] { Run(self); }).detach();
      ++threads;
    } catch (const std::system_error& e) {
      log::Helper(log::Global())
          .Warnf("worker pool: cannot start a thread ({} running): {}", threads, e.what());
    }
  }

  void Stop() {
    std::unique_lock lock(mu);
    stopping = true;
    work.notify_all();
    ended.wait(lock, [&] { return threads == 0; });
  }
};

WorkerPool::WorkerPool(int size, int max_waiting, std::chrono::milliseconds idle,
                       std::chrono::milliseconds trim_after)
    : size_(std::max(1, size)),
      serve_(std::make_shared<LaneState>()),
      wait_(std::make_shared<LaneState>()) {
  serve_->max_threads = serve_->permanent = size_;
  wait_->max_threads = std::max(1, max_waiting);
  wait_->idle_for = idle;
  // The tasks that wait are the calls that change something: few, and slow anyway (they
  // write a file and start a program), but a large cluster leaves tens of megabytes of
  // small blocks freed in the heap, which malloc would keep. They go back to the system
  // once the lane has been idle a while: a trim after every task made the next one take
  // all its memory afresh from the system, a page fault per page (a fifth of the CPU of a
  // run of large creates).
  wait_->trim = true;
  wait_->trim_after = trim_after;
  // One waiting thread stays, so that a queued task always has a thread to run it even when
  // no new one can be started.
  wait_->permanent = 1;
  {
    std::lock_guard lock(serve_->mu);
    for (int i = 0; i < size_; ++i) serve_->Spawn(serve_);
  }
  std::lock_guard lock(wait_->mu);
  wait_->Spawn(wait_);
}

WorkerPool::~WorkerPool() {
  serve_->Stop();
  wait_->Stop();
}

void WorkerPool::Submit(Lane lane, std::function<void()> task) {
  const std::shared_ptr<LaneState>& s = lane == Lane::kServe ? serve_ : wait_;
  std::lock_guard lock(s->mu);
  s->tasks.push_back(std::move(task));
  // A queued task that no idle thread will take gets a thread of its own, within the bound.
  if (s->idle < static_cast<int>(s->tasks.size()) && s->threads < s->max_threads) s->Spawn(s);
  s->work.notify_one();
}

std::shared_ptr<WorkerPool> NewWorkerPool() {
  return std::make_shared<WorkerPool>(WorkerPoolSize());
}

}  // namespace ravelin::procs
