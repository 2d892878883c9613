/*
 * Stores each log call in a mutex-guarded vector and wakes the waiters after the append, so one
 * thread can block in WaitFor until another has logged a given message.
 */
#include "pkg/testutil/capture_logger.h"

#include <algorithm>

namespace ravelin::testutil {

void CaptureLogger::Log(log::Level level, std::span<const log::Value> keyvals,
                        const std::source_location&, const Context* ctx) {
  Entry entry{level, "", std::nullopt};
  // Keys and values alternate; a last key without a value is skipped, and a repeated "msg" key
  // leaves its last value.
  for (size_t i = 0; i + 1 < keyvals.size(); i += 2) {
    if (keyvals[i].ToString() == "msg") entry.msg = keyvals[i + 1].ToString();
  }
  if (ctx != nullptr) entry.context = *ctx;
  {
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(entry));
  }
  cv_.notify_all();
}

std::vector<Entry> CaptureLogger::Entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

std::vector<std::string> CaptureLogger::Messages() const {
  std::vector<std::string> out;
  for (const Entry& e : Entries()) out.push_back(e.msg);
  return out;
}

bool CaptureLogger::WaitFor(const std::string& msg, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // The search covers the stored entries too, so a message logged before the call returns at once.
  return cv_.wait_for(lock, timeout, [&] {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& e) { return e.msg == msg; });
  });
}

}  // namespace ravelin::testutil
