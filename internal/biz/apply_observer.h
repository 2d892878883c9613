#pragma once
// What the agent tells of each create or update it was asked to apply: how it ended, how long
// it waited for the reload lock and for the reload, and the size of the file it wrote. The
// metrics implement it; the use case and the repository call it where each outcome is
// decided.

#include <chrono>
#include <cstddef>
#include <string_view>

namespace ravelin::biz {

enum class ApplyResult {
  kSuccess,      // written and reloaded
  kInvalid,      // the definition, or the file it names, was refused; nothing written
  kWriteError,   // the file could not be rendered or written
  kReloadError,  // written, but systemctl reload failed
  kLockTimeout,  // the request ended while it waited for the reload lock
};

// "success", "invalid", "write_error", "reload_error", "lock_timeout".
std::string_view ApplyResultName(ApplyResult result);

class ApplyObserver {
 public:
  virtual ~ApplyObserver() = default;
  // Once per create or update, with how it ended.
  virtual void Applied(ApplyResult result) = 0;
  // The wait for the reload lock, whether or not it was granted.
  virtual void LockWaited(std::chrono::nanoseconds waited) = 0;
  // The run of systemctl reload, whatever its result.
  virtual void Reloaded(std::chrono::nanoseconds took) = 0;
  // A file of `bytes` bytes was written.
  virtual void Written(size_t bytes) = 0;
};

}  // namespace ravelin::biz
