/*
 * Passes the gRPC library's log lines to the process-wide logger, limited by the place that wrote
 * them. RouteLibraryLogs installs Forward, which asks the limiter about the line's slot before it
 * writes.
 */
#include "pkg/transport/grpc/library_log.h"

#include <grpc/support/log.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include "pkg/log/log.h"
#include "pkg/log/window_limit.h"

namespace ravelin::transport::grpc {
namespace {

constexpr size_t kSlots = 64;

// Never freed: grpc++'s threads may still write while the process ends.
log::WindowLimit& Limit() {
  static log::WindowLimit* limit = new log::WindowLimit(kSlots, std::chrono::seconds(1));
  return *limit;
}

void Forward(gpr_log_func_args* args) {
  // File and line pick one of 64 slots. Two places can fall into the same slot, and then they
  // share its limit and its left-out count.
  const size_t slot = (std::hash<std::string_view>()(args->file != nullptr ? args->file : "") * 31 +
                       static_cast<size_t>(args->line)) %
                      kSlots;
  uint64_t left_out = 0;
  if (!Limit().Admit(slot, &left_out)) return;
  log::Helper log(log::Global());
  if (left_out == 0) {
    log.Warnf("[gRPC] {}", args->message);
  } else {
    log.Warnf("[gRPC] {}; {} more like it since the last line", args->message, left_out);
  }
}

}  // namespace

void RouteLibraryLogs() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)Limit();
    gpr_set_log_function(Forward);
  });
}

}  // namespace ravelin::transport::grpc
