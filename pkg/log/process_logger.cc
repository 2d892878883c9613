#include "pkg/log/process_logger.h"

#include <charconv>
#include <utility>
#include <vector>

#include "pkg/log/print.h"
#include "pkg/trace/span.h"

namespace ravelin::log {
namespace {

const trace::SpanContext* SpanOf(const Context* ctx) {
  return ctx == nullptr ? nullptr : trace::SpanFromContext(*ctx);
}

// Timestamp: local time to the second in RFC 3339 form. Caller: the last two components of
// the calling statement's file and its line. TraceID and SpanID: the bound context's span
// identifiers in hexadecimal, empty without a context, a span or a nonzero identifier.
Value Timestamp(std::shared_ptr<const Clock> clock) {
  return Computed([clock = std::move(clock)](const Context*, const std::source_location&) {
    std::string out;
    AppendRfc3339(out, clock->Now());
    return Value(std::move(out));
  });
}

Value Caller() {
  return Computed([](const Context*, const std::source_location& caller) {
    std::string_view file = caller.file_name();
    size_t last = file.rfind('/');
    if (last != std::string_view::npos && last > 0) {
      size_t before = file.rfind('/', last - 1);
      if (before != std::string_view::npos) file.remove_prefix(before + 1);
    }
    char line[16];
    auto [end, ec] = std::to_chars(line, line + sizeof(line), caller.line());
    std::string out;
    out.reserve(file.size() + 1 + static_cast<size_t>(end - line));
    out.append(file);
    out += ':';
    out.append(line, end);
    return Value(std::move(out));
  });
}

Value TraceID() {
  return Computed([](const Context* ctx, const std::source_location&) {
    const trace::SpanContext* span = SpanOf(ctx);
    return Value(span != nullptr && span->HasTraceID() ? span->TraceIDHex() : std::string());
  });
}

Value SpanID() {
  return Computed([](const Context* ctx, const std::source_location&) {
    const trace::SpanContext* span = SpanOf(ctx);
    return Value(span != nullptr && span->HasSpanID() ? span->SpanIDHex() : std::string());
  });
}

std::vector<Value> FixedFields(const Identity& identity, std::shared_ptr<const Clock> clock) {
  return {"timestamp",       Timestamp(std::move(clock)),
          "caller",          Caller(),
          "service.id",      identity.id,
          "service.name",    identity.name,
          "service.version", identity.version,
          "trace.id",        TraceID(),
          "span.id",         SpanID()};
}

}  // namespace

std::shared_ptr<Logger> NewProcessLogger(std::shared_ptr<Logger> base, bool debug,
                                         const Identity& identity,
                                         std::shared_ptr<const Clock> clock) {
  // The filter stands outermost so that a dropped entry computes no fixed field.
  return NewFilter(With(std::move(base), FixedFields(identity, std::move(clock))),
                   debug ? Level::kDebug : Level::kInfo);
}

}  // namespace ravelin::log
