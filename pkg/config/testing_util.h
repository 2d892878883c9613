#pragma once
// Test helpers: a scratch directory and a logger that keeps the lines written to it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pkg/log/log.h"

namespace ravelin::config::testing {

// A fresh directory under /tmp, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }
  // Writes `content` to the file `name` in one write.
  void Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

struct Line {
  log::Level level;
  std::string msg;
  friend bool operator==(const Line&, const Line&) = default;
};

// Keeps the "msg" value of every entry, with its level.
class CaptureLogger final : public log::Logger {
 public:
  void Log(log::Level level, std::span<const log::Value> keyvals,
           const std::source_location& caller, const Context* ctx) override;
  std::vector<Line> Lines() const;
  // Waits (at most 20 seconds) until some line satisfies `pred`.
  bool WaitFor(const std::function<bool(const Line&)>& pred) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Line> lines_;
};

// Waits (at most 20 seconds) until `cond` holds, checking it now and then.
bool Eventually(const std::function<bool()>& cond);

}  // namespace ravelin::config::testing
