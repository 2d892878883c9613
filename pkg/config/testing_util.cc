/*
 * Implements the helpers for tests that touch real files or wait for other threads. ScratchDir
 * owns a temporary directory for its lifetime, CaptureLogger stores log lines under a mutex and
 * wakes waiters on each one, and Eventually polls where there is nothing to be notified by.
 */
#include "pkg/config/testing_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace ravelin::config::testing {
namespace {

// Only a wait whose condition never comes true takes this long.
constexpr auto kPatience = std::chrono::seconds(20);

}  // namespace

ScratchDir::ScratchDir() {
  char tmpl[] = "/tmp/config_test.XXXXXX";
  // mkdtemp writes the final name over the X's in tmpl, so the path is copied after the call.
  if (::mkdtemp(tmpl) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = tmpl;
}

ScratchDir::~ScratchDir() { std::filesystem::remove_all(path_); }

void ScratchDir::Write(const std::string& name, const std::string& content) const {
  int fd = ::open(Join(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << "open " << Join(name);
  ssize_t n = ::write(fd, content.data(), content.size());
  ::close(fd);
  EXPECT_EQ(n, static_cast<ssize_t>(content.size())) << "write " << Join(name);
}

void CaptureLogger::Log(log::Level level, std::span<const log::Value> keyvals,
                        const std::source_location&, const Context*) {
  std::string msg;
  // Keys and values alternate. An odd last key is skipped, a repeated "msg" keeps its last value,
  // and an entry without one is stored with an empty text.
  for (size_t i = 0; i + 1 < keyvals.size(); i += 2) {
    if (keyvals[i].ToString() == "msg") msg = keyvals[i + 1].ToString();
  }
  std::lock_guard lock(mu_);
  lines_.push_back({level, std::move(msg)});
  cv_.notify_all();
}

std::vector<Line> CaptureLogger::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

bool CaptureLogger::WaitFor(const std::function<bool(const Line&)>& pred) const {
  std::unique_lock lock(mu_);
  // The predicate runs with mu_ held, so it must not call this logger. Lines stored before the
  // call count too.
  return cv_.wait_for(lock, kPatience, [&] {
    for (const Line& l : lines_) {
      if (pred(l)) return true;
    }
    return false;
  });
}

bool Eventually(const std::function<bool()>& cond) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace ravelin::config::testing
