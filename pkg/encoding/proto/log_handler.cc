/*
 * Puts a handler of ours in place of protobuf's process-wide one: Route, which passes lines on to
 * the stored logger, or Drop.
 */
#include "pkg/encoding/proto/log_handler.h"

#include <google/protobuf/stubs/logging.h>

#include <utility>

namespace ravelin::encoding::proto {
namespace {

// Set once during start-up, before any thread that could log exists; read-only afterwards.
std::shared_ptr<log::Logger>& Target() {
  // Allocated once and not deleted, so a line logged during static destruction still finds the
  // pointer.
  static auto* target = new std::shared_ptr<log::Logger>();
  return *target;
}

void Route(google::protobuf::LogLevel level, const char* filename, int line,
           const std::string& message) {
  log::Helper helper(Target());
  switch (level) {
    case google::protobuf::LOGLEVEL_INFO:
      helper.Infof("libprotobuf {}:{}: {}", filename, line, message);
      return;
    case google::protobuf::LOGLEVEL_WARNING:
      helper.Warnf("libprotobuf {}:{}: {}", filename, line, message);
      return;
    default:
      helper.Errorf("libprotobuf {}:{}: {}", filename, line, message);
      return;
  }
}

void Drop(google::protobuf::LogLevel, const char*, int, const std::string&) {}

}  // namespace

void RouteProtobufLogs(std::shared_ptr<log::Logger> logger) {
  // Read before the move below, which leaves `logger` null.
  const bool route = logger != nullptr;
  Target() = std::move(logger);
  // Installed after the logger is stored, so the first line Route gets already has its target.
  google::protobuf::SetLogHandler(route ? &Route : &Drop);
}

}  // namespace ravelin::encoding::proto
