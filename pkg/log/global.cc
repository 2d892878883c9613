#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

#include "pkg/log/log.h"

namespace ravelin::log {
namespace {

// The slot's content before start-up installs the process logger. stdio's own lock keeps
// the lines of different threads apart.
class FallbackLogger final : public Logger {
 public:
  void Log(Level level, std::span<const Value> keyvals, const std::source_location&,
           const Context*) override {
    std::string line(LevelName(level));
    for (size_t i = 0; i < keyvals.size(); ++i) {
      line += (i % 2 == 0) ? ' ' : '=';
      line += keyvals[i].ToString();
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
};

// The slot, written under its lock; each write moves the version on. Never destroyed, so that
// threads still logging during exit find it. (std::atomic<std::shared_ptr> would do, but GCC
// 12's releases its lock without ordering after a load, which ThreadSanitizer rightly reports
// as a race with the next store.)
struct Slot {
  std::mutex mu;
  std::shared_ptr<Logger> logger = std::make_shared<FallbackLogger>();
  std::atomic<uint64_t> version{1};
};

Slot& GlobalSlot() {
  static auto* slot = new Slot();
  return *slot;
}

// Each thread keeps the logger it read last and the version it had then, and takes the lock
// only when the version has moved on: a read takes no lock and writes only the logger's
// reference count.
struct ThreadCopy {
  ~ThreadCopy();
  uint64_t version = 0;
  std::shared_ptr<Logger> logger;
};

// Set once the thread's copy is gone, as it is while the thread (or the process) ends; reads
// then take the lock.
thread_local bool thread_copy_gone = false;

ThreadCopy::~ThreadCopy() { thread_copy_gone = true; }

}  // namespace

void SetGlobal(std::shared_ptr<Logger> logger) {
  Slot& slot = GlobalSlot();
  std::lock_guard lock(slot.mu);
  slot.logger.swap(logger);
  slot.version.fetch_add(1, std::memory_order_release);
}  // the logger replaced leaves with `logger`, after the lock

std::shared_ptr<Logger> Global() {
  Slot& slot = GlobalSlot();
  if (thread_copy_gone) {
    std::lock_guard lock(slot.mu);
    return slot.logger;
  }
  thread_local ThreadCopy copy;
  if (copy.version != slot.version.load(std::memory_order_acquire)) {
    std::lock_guard lock(slot.mu);
    copy.logger = slot.logger;
    copy.version = slot.version.load(std::memory_order_relaxed);
  }
  return copy.logger;
}

}  // namespace ravelin::log
