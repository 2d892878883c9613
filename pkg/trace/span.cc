/*
 * Attaches a span's identifiers to a context and reads them back; both directions use the same
 * key, which is private to this code. The zero tests and the hex forms of the two identifiers
 * share helpers that take a span of bytes, so the lengths 16 and 8 need no separate code.
 */
#include "pkg/trace/span.h"

#include <algorithm>
#include <span>

namespace ravelin::trace {
namespace {

const ContextKey<SpanContext> kSpanKey("trace.span");

bool AllZero(std::span<const uint8_t> id) {
  return std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == 0; });
}

std::string Hex(std::span<const uint8_t> id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(id.size() * 2, '0');
  for (size_t i = 0; i < id.size(); ++i) {
    // High nibble first, in byte order: 0x4b becomes "4b".
    out[2 * i] = kDigits[id[i] >> 4];
    out[2 * i + 1] = kDigits[id[i] & 0xf];
  }
  return out;
}

}  // namespace

bool SpanContext::HasTraceID() const { return !AllZero(trace_id); }
bool SpanContext::HasSpanID() const { return !AllZero(span_id); }
std::string SpanContext::TraceIDHex() const { return Hex(trace_id); }
std::string SpanContext::SpanIDHex() const { return Hex(span_id); }

Context ContextWithSpan(const Context& ctx, SpanContext span) {
  return WithValue(ctx, kSpanKey, span);
}

const SpanContext* SpanFromContext(const Context& ctx) { return ctx.Value(kSpanKey); }

}  // namespace ravelin::trace
