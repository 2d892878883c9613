/*
 * Checks that a span stored in a context is found again through a derived one, and how zero
 * identifiers are treated.
 */
#include "pkg/trace/span.h"

#include <gtest/gtest.h>

namespace ravelin::trace {
namespace {

TEST(SpanTest, ContextCarriesTheSpan) {
  EXPECT_EQ(SpanFromContext(Context::Background()), nullptr);

  SpanContext span;
  span.trace_id = {0x4b, 0xf9, 0x2f, 0x35, 0x77, 0xb3, 0x4d, 0xa6,
                   0xa3, 0xce, 0x92, 0x9d, 0x0e, 0x0e, 0x47, 0x36};
  // The zero first byte shows that the hex form keeps leading zeros.
  span.span_id = {0x00, 0xf0, 0x67, 0xaa, 0x0b, 0xa9, 0x02, 0xb7};
  Context ctx = ContextWithSpan(Context::Background(), span);
  // The lookup goes through a cancelled child, so the span must be inherited and stay readable
  // after cancellation.
  auto [child, cancel] = WithCancel(ctx);
  cancel();

  const SpanContext* got = SpanFromContext(child);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->TraceIDHex(), "4bf92f3577b34da6a3ce929d0e0e4736");
  EXPECT_EQ(got->SpanIDHex(), "00f067aa0ba902b7");
  EXPECT_TRUE(got->HasTraceID());
  EXPECT_TRUE(got->HasSpanID());
}

TEST(SpanTest, ZeroIdentifiersAreNone) {
  SpanContext span;
  EXPECT_FALSE(span.HasTraceID());
  EXPECT_FALSE(span.HasSpanID());
  EXPECT_EQ(span.TraceIDHex(), std::string(32, '0'));
  // A single non-zero byte, even the last, makes the identifier present, and the trace identifier
  // is judged separately.
  span.span_id[7] = 1;
  EXPECT_TRUE(span.HasSpanID());
  EXPECT_FALSE(span.HasTraceID());
}

}  // namespace
}  // namespace ravelin::trace
