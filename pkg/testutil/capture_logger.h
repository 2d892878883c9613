#pragma once
// Test helper: a logger that keeps every entry (level, message, bound context) in order, so
// tests can assert the log lines a component writes and the request they belong to.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pkg/log/log.h"

namespace ravelin::testutil {

struct Entry {
  log::Level level;
  std::string msg;                 // the value of the "msg" key
  std::optional<Context> context;  // the request context the logger was bound to, if any
};

class CaptureLogger final : public log::Logger {
 public:
  void Log(log::Level level, std::span<const log::Value> keyvals,
           const std::source_location& caller, const Context* ctx) override;

  std::vector<Entry> Entries() const;
  // The messages alone, in order.
  std::vector<std::string> Messages() const;
  // Blocks until an entry with `msg` has been logged or `timeout` has passed; true if it was.
  bool WaitFor(const std::string& msg, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Entry> entries_;
};

}  // namespace ravelin::testutil
