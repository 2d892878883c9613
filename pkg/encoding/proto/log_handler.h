#pragma once
// protobuf writes lines of its own to standard error ("[libprotobuf ERROR ...]", for one when
// a string field holds text that is not UTF-8), outside the process's log format. This routes
// them through our logger instead.

#include <memory>

#include "pkg/log/log.h"

namespace ravelin::encoding::proto {

// Sends every protobuf log line through `logger`, at warn for protobuf's warnings and at
// error for its errors (and for the fatal ones, after which protobuf ends the process
// itself), with the message "libprotobuf FILE:LINE: TEXT"; drops them when `logger` is null.
// Process-wide: call once during start-up, before any other thread exists.
void RouteProtobufLogs(std::shared_ptr<log::Logger> logger);

}  // namespace ravelin::encoding::proto
