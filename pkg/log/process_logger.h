#pragma once
// The process logger: a level filter, over the seven fixed fields in front of every entry,
// over the base logger that writes the lines.

#include <memory>
#include <string>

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

// NewFilter(With(base, fixed fields), debug ? debug : info). The fixed fields are
// "timestamp", "caller", "service.id", "service.name", "service.version", "trace.id" and
// "span.id" with their values, in that order.
std::shared_ptr<Logger> NewProcessLogger(std::shared_ptr<Logger> base, bool debug,
                                         const Identity& identity,
                                         std::shared_ptr<const Clock> clock = SystemClock());

}  // namespace ravelin::log
