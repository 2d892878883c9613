#pragma once
// The span a request belongs to, as carried in its context. The tracing step of the
// servers puts it there from the incoming trace headers; log lines and the request-id step
// read it. No spans are recorded here: this is only the identity of the caller's span.

#include <array>
#include <cstdint>
#include <string>

#include "pkg/context/context.h"

namespace ravelin::trace {

struct SpanContext {
  std::array<uint8_t, 16> trace_id{};
  std::array<uint8_t, 8> span_id{};

  // All-zero identifiers mean "none".
  bool HasTraceID() const;
  bool HasSpanID() const;
  // 32 and 16 lower-case hexadecimal digits, zeros included.
  std::string TraceIDHex() const;
  std::string SpanIDHex() const;
};

Context ContextWithSpan(const Context& ctx, SpanContext span);

// The span of `ctx`, or nullptr when it carries none.
const SpanContext* SpanFromContext(const Context& ctx);

}  // namespace ravelin::trace
