#pragma once
// Tracing: reads the caller's trace propagation fields from the request header set, in this
// order: "x-md-service-name" (into the metadata map), the W3C "baggage", and the W3C Trace
// Context "traceparent" and "tracestate". A valid traceparent gives the request its trace
// ID and span ID (the caller's parent span); nothing is recorded or exported, and no span ID
// is ever made here. Without a valid traceparent the request carries no span, so its
// identifiers read as all zeros.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/middleware/middleware.h"
#include "pkg/trace/span.h"

namespace ravelin::middleware {

// One member of a W3C baggage list: the key, the value after percent-decoding, and its
// properties as sent (without the leading ";").
struct BaggageMember {
  std::string key;
  std::string value;
  std::vector<std::string> properties;
};
using Baggage = std::vector<BaggageMember>;

Middleware ServerTracing();

// The ids of a "traceparent" value that is valid by the W3C Trace Context rules: lower-case
// hex, version not "ff", a version-00 value exactly 55 bytes long (a later version may carry
// more after a "-"), trace ID and parent ID not all zeros.
std::optional<trace::SpanContext> ParseTraceparent(std::string_view value);

// A "tracestate" value that is valid by the W3C rules (at most 32 members, keys and values
// of the allowed forms), with empty members dropped; nothing when it is invalid.
std::optional<std::string> ParseTracestate(std::string_view value);

// A "baggage" value that is valid by the W3C Baggage rules (at most 180 members and 8192
// bytes); nothing when any member is invalid, as the whole field is then ignored.
std::optional<Baggage> ParseBaggage(std::string_view value);

// What the step stored for the request `ctx` belongs to.
const Baggage* BaggageFromContext(const Context& ctx);
const std::string* TracestateFromContext(const Context& ctx);

}  // namespace ravelin::middleware
