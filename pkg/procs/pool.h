#pragma once
// The worker pool that runs request handlers for both servers, so that no handler runs on a
// thread that does network I/O.
//
// Two lanes. kServe has a fixed number of threads (the pool size) for handlers that finish
// promptly. kWait is for handlers that may wait up to their deadline on something outside
// the process (the reload lock, a child process): it makes a thread per waiting task on
// demand, up to a bound, and lets idle ones end, so tasks that wait never hold the threads
// that everything else needs, whatever the pool size.

#include <chrono>
#include <functional>
#include <memory>

namespace ravelin::procs {

class WorkerPool {
 public:
  enum class Lane { kServe, kWait };

  // `size` threads serve kServe (at least 1); kWait grows to at most `max_waiting` threads,
  // and a kWait thread idle for `idle` ends. Memory that kWait's tasks freed goes back to
  // the system once kWait has had no task for `trim_after`.
  explicit WorkerPool(int size, int max_waiting = 256,
                      std::chrono::milliseconds idle = std::chrono::seconds(30),
                      std::chrono::milliseconds trim_after = std::chrono::seconds(1));
  // Runs the tasks already queued, then waits for every thread to end.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; never blocks and never runs it on the calling thread.
  void Submit(Lane lane, std::function<void()> task);

  int size() const { return size_; }

 private:
  struct LaneState;
  int size_;
  std::shared_ptr<LaneState> serve_;
  std::shared_ptr<LaneState> wait_;
};

// A pool of WorkerPoolSize() threads.
std::shared_ptr<WorkerPool> NewWorkerPool();

}  // namespace ravelin::procs
