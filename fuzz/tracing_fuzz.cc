// The trace propagation fields over outside input: the input split at its first two NUL bytes
// gives "traceparent", "tracestate" and "baggage". An accepted traceparent carries the ids it
// spells; an accepted tracestate is itself valid, unchanged, and has at most 32 members; an
// accepted baggage came from at most 8192 bytes and has at most 180 members.

#include <algorithm>
#include <array>
#include <string>

#include "fuzz/check.h"
#include "pkg/middleware/tracing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravelin;
  std::string_view in = fuzz::AsText(data, size);
  std::array<std::string_view, 3> fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    const size_t nul = i + 1 < fields.size() ? in.find('\0') : std::string_view::npos;
    fields[i] = in.substr(0, nul);
    if (nul == std::string_view::npos) break;
    in.remove_prefix(nul + 1);
  }
  const auto [traceparent, tracestate, baggage] = fields;

  if (auto span = middleware::ParseTraceparent(traceparent)) {
    fuzz::Require(traceparent.substr(3, 32) == span->TraceIDHex() &&
                      traceparent.substr(36, 16) == span->SpanIDHex() && span->HasTraceID() &&
                      span->HasSpanID(),
                  "a traceparent carries the ids it spells", std::string(traceparent));
  }
  if (auto state = middleware::ParseTracestate(tracestate)) {
    fuzz::Require(middleware::ParseTracestate(*state) == state,
                  "an accepted tracestate is valid as it is kept", *state);
    fuzz::Require(std::count(state->begin(), state->end(), ',') < 32,
                  "a tracestate keeps at most 32 members", *state);
  }
  if (auto members = middleware::ParseBaggage(baggage)) {
    fuzz::Require(baggage.size() <= 8192 && members->size() <= 180,
                  "a baggage is bounded in bytes and members", std::string(baggage));
  }
  return 0;
}
