#include <atomic>
#include <cstdio>
#include <memory>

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

// Never destroyed, so that threads still logging during exit find it.
std::atomic<std::shared_ptr<Logger>>& GlobalSlot() {
  static auto* slot = new std::atomic<std::shared_ptr<Logger>>(std::make_shared<FallbackLogger>());
  return *slot;
}

}  // namespace

void SetGlobal(std::shared_ptr<Logger> logger) { GlobalSlot().store(std::move(logger)); }

std::shared_ptr<Logger> Global() { return GlobalSlot().load(); }

}  // namespace ravelin::log
