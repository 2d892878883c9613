#include "pkg/transport/grpc/heap_trim.h"

#include <malloc.h>

namespace ravelin::transport::grpc {
namespace {

size_t Distance(size_t a, size_t b) { return a > b ? a - b : b - a; }

}  // namespace

HeapFigures ReadHeapFigures() {
  struct mallinfo2 info = mallinfo2();
  // Free chunks in the arenas; blocks of their own mappings (hblkhd) go back when freed.
  return HeapFigures{.in_use = info.uordblks, .free = info.fordblks};
}

bool TrimDue(const HeapFigures& now, const std::optional<HeapFigures>& last, size_t slack) {
  if (now.free <= slack || now.free <= now.in_use) return false;
  if (!last) return true;
  // A quarter of the slack: the heap has been through something since.
  return Distance(now.free, last->free) > slack / 4 ||
         Distance(now.in_use, last->in_use) > slack / 4;
}

HeapTrimmer::HeapTrimmer(std::chrono::milliseconds period, size_t slack)
    : period_(period), slack_(slack), thread_([this] { Run(); }) {}

HeapTrimmer::~HeapTrimmer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void HeapTrimmer::Run() {
  std::optional<HeapFigures> last;
  std::unique_lock lock(mu_);
  while (!wake_.wait_for(lock, period_, [this] { return stopping_; })) {
    lock.unlock();
    HeapFigures now = ReadHeapFigures();
    if (TrimDue(now, last, slack_)) {
      malloc_trim(0);
      last = now;
    }
    lock.lock();
  }
}

}  // namespace ravelin::transport::grpc
