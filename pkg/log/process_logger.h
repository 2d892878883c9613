#pragma once
// The process logger: a level filter, over the seven fixed fields in front of every entry,
// over the base logger that writes the lines.

#include <memory>
#include <string>
#include <vector>

#include "pkg/log/clock.h"
#include "pkg/log/log.h"

namespace ravelin::log {

// Who is logging: the instance id (the host name, empty when unknown), the service name
// and its version.
struct Identity {
  std::string id;
  std::string name;
  std::string version;
};

// "timestamp", "caller", "service.id", "service.name", "service.version", "trace.id" and
// "span.id" with their values, in that order.
std::vector<Value> FixedFields(const Identity& identity, std::shared_ptr<const Clock> clock);

// NewFilter(With(base, FixedFields(identity, clock)), debug ? debug : info).
std::shared_ptr<Logger> NewProcessLogger(std::shared_ptr<Logger> base, bool debug,
                                         const Identity& identity,
                                         std::shared_ptr<const Clock> clock = SystemClock());

// The computed fixed fields, one by one. Timestamp: local time to the second in RFC 3339
// form. Caller: the last two components of the calling statement's file and its line.
// TraceID and SpanID: the bound context's span identifiers in hexadecimal, empty without
// a context, a span or a nonzero identifier.
Value Timestamp(std::shared_ptr<const Clock> clock);
Value Caller();
Value TraceID();
Value SpanID();

}  // namespace ravelin::log
