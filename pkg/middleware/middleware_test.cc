/*
 * Runs the middleware steps without a server, by wrapping small handlers and looking at what comes
 * out. For steps that add to the request context, RequestWith builds a context from a header set
 * and Through returns the context the inner handler received, from which the tests read the span,
 * baggage, metadata or request id. The chain and recovery tests call the wrapped handler directly,
 * because they check the order of calls and the result. The parsers for the tracing fields are
 * tested on plain strings.
 */
#include "pkg/middleware/middleware.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "errors/errors.pb.h"
#include "pkg/errors/service_error.h"
#include "pkg/middleware/metadata.h"
#include "pkg/middleware/recovery.h"
#include "pkg/middleware/requestid/requestid.h"
#include "pkg/middleware/tracing.h"
#include "pkg/testutil/capture_logger.h"
#include "pkg/trace/span.h"
#include "pkg/transport/transport.h"

namespace ravelin::middleware {
namespace {

using google::protobuf::Message;

// A request context with an HTTP transport record whose request header set is `h`.
std::pair<Context, std::shared_ptr<transport::Transporter>> RequestWith(transport::Header h) {
  auto tr = std::make_shared<transport::Transporter>(transport::Kind::kHTTP, "http://127.0.0.1:1",
                                                     "/t", std::move(h), transport::Header());
  // The record is handed back as well, so that a test can inspect its headers after a step has
  // changed them.
  return {transport::NewServerContext(Context::Background(), tr), tr};
}

// Runs `mw` around a handler that records the context it was given.
Context Through(const Middleware& mw, const Context& ctx) {
  // If a step returned success without calling its handler, this would stay equal to the input
  // context, and the check below would not notice.
  Context seen = ctx;
  Handler h = mw([&](const Context& c, const Message&, Message*) -> Result<void> {
    seen = c;
    return {};
  });
  ::errors::Status req, reply;
  EXPECT_TRUE(h(ctx, req, &reply).has_value());
  return seen;
}

TEST(Chain, FirstStepIsOutermost) {
  std::string order;
  auto step = [&](char name) -> Middleware {
    return [&order, name](Handler next) -> Handler {
      return [&order, name, next](const Context& c, const Message& req, Message* reply) {
        order += name;
        auto r = next(c, req, reply);
        // Lower case marks the way in and upper case the way out: 'b' - 'a' + 'A' is 'B'. The dot
        // is the handler itself.
        order += static_cast<char>(name - 'a' + 'A');
        return r;
      };
    };
  };
  Handler h = Chain({step('a'), step('b'), step('c')})(
      [&](const Context&, const Message&, Message*) -> Result<void> {
        order += '.';
        return {};
      });
  ::errors::Status req, reply;
  ASSERT_TRUE(h(Context::Background(), req, &reply).has_value());
  EXPECT_EQ(order, "abc.CBA");
}

TEST(Recovery, AnExceptionBecomesUnknownRequestErrorWithALineBoundToTheRequest) {
  auto logger = std::make_shared<testutil::CaptureLogger>();
  Handler h = Recovery(logger)([](const Context&, const Message&, Message*) -> Result<void> {
    throw std::runtime_error("boom");
  });
  // The span serves as a marker: finding it in the context of the logged entry shows that the line
  // was bound to this request.
  trace::SpanContext span;
  span.trace_id[0] = 1;
  Context ctx = trace::ContextWithSpan(Context::Background(), span);
  ::errors::Status req, reply;
  req.set_message("the request");
  auto r = h(ctx, req, &reply);
  ASSERT_FALSE(r.has_value());
  const errors::ServiceError* se = errors::FindServiceError(r.error());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->code(), 500);
  EXPECT_EQ(se->reason(), "UNKNOWN");
  EXPECT_EQ(se->message(), "unknown request error");

  auto entries = logger->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, log::Level::kError);
  // The exception's text comes first, then the request in protobuf text format. What follows up to
  // the final line break is not compared.
  EXPECT_TRUE(entries[0].msg.starts_with("boom: message: \"the request\"\n")) << entries[0].msg;
  EXPECT_TRUE(entries[0].msg.ends_with("\n"));
  ASSERT_TRUE(entries[0].context.has_value());
  EXPECT_NE(trace::SpanFromContext(*entries[0].context), nullptr);

  // Something that is not a std::exception is caught as well; errors pass untouched.
  Handler odd =
      Recovery(logger)([](const Context&, const Message&, Message*) -> Result<void> { throw 42; });
  EXPECT_EQ(errors::FindServiceError(odd(ctx, req, &reply).error())->reason(), "UNKNOWN");
  EXPECT_TRUE(logger->Entries()[1].msg.starts_with("unknown exception: "));
  Handler failing = Recovery(logger)([](const Context&, const Message&, Message*) -> Result<void> {
    return Fail("plain failure");
  });
  // A returned error is an ordinary result, not an exception, so it keeps its text and adds no
  // line; the count stays at the two from the throwing handlers.
  EXPECT_EQ(failing(ctx, req, &reply).error().Text(), "plain failure");
  EXPECT_EQ(logger->Entries().size(), 2u);
}

TEST(Metadata, CopiesXMdFieldsWithAllValuesUnderLowerCaseKeys) {
  transport::Header h;
  // The two tenant fields differ only in case and must end up in one entry, in the order added.
  // The last field, x-mdnot, lacks the dash after "md" and so misses the prefix.
  h.Add("X-Md-Tenant", "a");
  h.Add("x-md-tenant", "b");
  h.Add("X-MD-Zone", "z");
  h.Add("X-Other", "no");
  h.Add("x-mdnot", "no");
  auto [ctx, tr] = RequestWith(h);
  Context seen = Through(ServerMetadata(), ctx);
  const Metadata* md = MetadataFromContext(seen);
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(*md, (Metadata{{"x-md-tenant", {"a", "b"}}, {"x-md-zone", {"z"}}}));
}

TEST(Tracing, TraceparentValidity) {
  // The value has 55 characters: 2 of version, 32 of trace id, 16 of span id and 2 of flags, plus
  // three dashes.
  const std::string ok = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";
  struct Case {
    std::string value;
    bool valid;
  };
  // Version 00 must end after the flags, while version 01 may carry more if a dash comes first:
  // "-01-extra" passes and "-01x" does not. The other refusals are version ff, an identifier of
  // zeros only, upper-case digits, a misplaced dash, characters that are not hexadecimal, an empty
  // value and one cut a character short.
  for (const Case& c : {
           Case{ok, true},
           Case{"00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-00", true},
           Case{"01-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01-extra", true},
           Case{"01-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", true},
           Case{"ff-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", false},
           Case{"00-00000000000000000000000000000000-00f067aa0ba902b7-01", false},
           Case{"00-4bf92f3577b34da6a3ce929d0e0e4736-0000000000000000-01", false},
           Case{"00-4BF92F3577B34DA6A3CE929D0E0E4736-00f067aa0ba902b7-01", false},
           Case{"00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01-extra", false},
           Case{"01-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01x", false},
           Case{"00-4bf92f3577b34da6a3ce929d0e0e473-600f067aa0ba902b7-01", false},
           Case{"0g-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", false},
           Case{"00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-0z", false},
           Case{"", false},
           Case{ok.substr(0, 54), false},
       }) {
    EXPECT_EQ(ParseTraceparent(c.value).has_value(), c.valid) << c.value;
  }
  auto sc = ParseTraceparent(ok);
  ASSERT_TRUE(sc);
  EXPECT_EQ(sc->TraceIDHex(), "4bf92f3577b34da6a3ce929d0e0e4736");
  EXPECT_EQ(sc->SpanIDHex(), "00f067aa0ba902b7");
}

TEST(Tracing, BaggageAndTracestateValidity) {
  // Blanks around the key and the value are dropped. In DF%2028 the escape is %20, a blank, and 28
  // is plain text, which gives "DF 28". Properties keep their text and are not split at the equals
  // sign.
  auto b = ParseBaggage("userId=alice, serverNode = DF%2028 ;prop;k=v,isProduction=false");
  ASSERT_TRUE(b);
  ASSERT_EQ(b->size(), 3u);
  EXPECT_EQ((*b)[1].key, "serverNode");
  EXPECT_EQ((*b)[1].value, "DF 28");
  EXPECT_EQ((*b)[1].properties, (std::vector<std::string>{"prop", "k=v"}));
  // In order: no equals sign, an empty member, a bare quote, an escape that is not hexadecimal, an
  // escape cut short and a blank inside the key.
  for (const char* bad : {"novalue", "a=b,,c=d", "k=v\"", "k=%zz", "k=%4", "bad key=v"}) {
    EXPECT_FALSE(ParseBaggage(bad)) << bad;
  }
  // The next two checks tell number from length: 181 short members come to only 723 characters,
  // while the value after them is a single member of 8202 characters.
  std::string many;
  for (int i = 0; i < 181; ++i) many += (i ? "," : "") + std::string("k=v");
  EXPECT_FALSE(ParseBaggage(many));
  EXPECT_FALSE(ParseBaggage("k=" + std::string(8200, 'v')));

  // Unlike in baggage, an empty member is skipped here and does not spoil the list; the remaining
  // ones are joined again with a bare comma.
  EXPECT_EQ(ParseTracestate("rojo=00f067aa0ba902b7, ,congo=t61rcWkgMzE"),
            "rojo=00f067aa0ba902b7,congo=t61rcWkgMzE");
  EXPECT_EQ(ParseTracestate("tenant@vendor=x"), "tenant@vendor=x");
  // In order: an upper-case letter in the key, a second equals sign, none at all, an empty value
  // and a key that begins with a digit.
  for (const char* bad : {"Upper=x", "k=a=b", "k", "k=", "1k=v"}) {
    EXPECT_FALSE(ParseTracestate(bad)) << bad;
  }
}

TEST(Tracing, ValidTraceparentSetsTheSpanAndServiceNameReachesMetadata) {
  transport::Header h;
  h.Set("traceparent", "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01");
  h.Set("tracestate", "rojo=1");
  h.Set("baggage", "k=v");
  h.Set("x-md-service-name", "orchestrator");
  auto [ctx, tr] = RequestWith(h);
  Context seen = Through(ServerTracing(), ctx);
  const trace::SpanContext* span = trace::SpanFromContext(seen);
  ASSERT_NE(span, nullptr);
  EXPECT_EQ(span->TraceIDHex(), "4bf92f3577b34da6a3ce929d0e0e4736");
  EXPECT_EQ(span->SpanIDHex(), "00f067aa0ba902b7");
  ASSERT_NE(TracestateFromContext(seen), nullptr);
  EXPECT_EQ(*TracestateFromContext(seen), "rojo=1");
  ASSERT_NE(BaggageFromContext(seen), nullptr);
  EXPECT_EQ(BaggageFromContext(seen)->at(0).value, "v");
  // ServerMetadata is not part of this run, so the map with the service name comes from the
  // tracing step alone.
  ASSERT_NE(MetadataFromContext(seen), nullptr);
  EXPECT_EQ(MetadataFromContext(seen)->at("x-md-service-name"),
            std::vector<std::string>{"orchestrator"});

  transport::Header invalid;
  invalid.Set("traceparent", "00-00000000000000000000000000000000-00f067aa0ba902b7-01");
  // This tracestate is well formed and was accepted above; it is ignored here because the
  // traceparent beside it is refused.
  invalid.Set("tracestate", "rojo=1");
  auto [ctx2, tr2] = RequestWith(invalid);
  Context none = Through(ServerTracing(), ctx2);
  EXPECT_EQ(trace::SpanFromContext(none), nullptr);
  EXPECT_EQ(TracestateFromContext(none), nullptr);
}

TEST(RequestID, ReplacesTheClientsFieldWithTheTraceIDAndStoresIt) {
  struct Case {
    const char* traceparent;
    const char* want;
  };
  for (const Case& c : {Case{"00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01",
                             "4bf92f3577b34da6a3ce929d0e0e4736"},
                        Case{"", "00000000000000000000000000000000"}}) {
    transport::Header h;
    h.Set("trace-id", "from-the-client");
    // The second case sends no traceparent, so no span is found and the id comes out as 32 zeros.
    if (*c.traceparent) h.Set("traceparent", c.traceparent);
    auto [ctx, tr] = RequestWith(h);
    // Tracing has to stand first, because the request id step takes its id from the span that
    // tracing puts into the context.
    Context seen = Through(Chain({ServerTracing(), requestid::Server()}), ctx);
    // The lookup uses another letter case than the client's field, and the single value shows that
    // the client's was replaced and not added to.
    EXPECT_EQ(tr->request_header().Values("Trace-ID"), std::vector<std::string>{c.want});
    // The step itself leaves the reply headers alone.
    EXPECT_TRUE(tr->reply_header().empty());
    const std::string* id = requestid::FromContext(seen, requestid::HeaderStrKey{"Trace-ID"});
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(*id, c.want);
    // The stored id is found only under the header name it belongs to.
    EXPECT_EQ(requestid::FromContext(seen, requestid::HeaderStrKey{"X-Other"}), nullptr);
  }
}

}  // namespace
}  // namespace ravelin::middleware
