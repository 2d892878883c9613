#pragma once
// Gives freed memory back to the system after a burst. grpc++ allocates per stream on its
// own threads, each with a malloc arena of its own; after a burst of streams (reset ones
// above all) the arenas keep hundreds of megabytes free that malloc never returns by itself,
// since live blocks are scattered through them. While it runs, a thread looks once a period
// and trims when the free part of the heap is above `slack` and above the part in use, and
// the heap has changed since the last trim (a trim does not shrink the free figure, so
// trimming again would cost without giving anything).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>

namespace ravelin::transport::grpc {

// What malloc holds: in use and free, in bytes.
struct HeapFigures {
  size_t in_use = 0;
  size_t free = 0;
};

HeapFigures ReadHeapFigures();

// Whether the heap, as `now`, is worth a trim, given the figures at the last trim.
bool TrimDue(const HeapFigures& now, const std::optional<HeapFigures>& last, size_t slack);

class HeapTrimmer {
 public:
  HeapTrimmer(std::chrono::milliseconds period, size_t slack);
  // Stops the thread.
  ~HeapTrimmer();
  HeapTrimmer(const HeapTrimmer&) = delete;
  HeapTrimmer& operator=(const HeapTrimmer&) = delete;

 private:
  void Run();

  const std::chrono::milliseconds period_;
  const size_t slack_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ravelin::transport::grpc
