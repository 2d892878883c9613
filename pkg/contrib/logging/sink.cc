/*
 * Sends bytes to a file descriptor, calling ::write again after a signal interrupts it or it takes
 * only part of them, until none are left or another error ends it.
 */
#include "pkg/contrib/logging/sink.h"

#include <unistd.h>

#include <cerrno>

#include "pkg/fsys/errno_text.h"

namespace ravelin::logging {
namespace {

class FdSink final : public Sink {
 public:
  FdSink(int fd, std::string_view name) : fd_(fd), name_(name) {}

  Result<void> Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(fsys::PathError("write", name_, errno));
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

 private:
  int fd_;
  std::string name_;
};

}  // namespace

std::shared_ptr<Sink> StderrSink() {
  // Never deleted, so a log call made during static destruction still finds the sink.
  static const auto* sink =
      new std::shared_ptr<Sink>(std::make_shared<FdSink>(STDERR_FILENO, "/dev/stderr"));
  return *sink;
}

}  // namespace ravelin::logging
