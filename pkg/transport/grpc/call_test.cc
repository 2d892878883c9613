// Unary calls through a real server and a real grpc++ client: how errors become statuses,
// decoding failures, unknown methods, time limits, the transport record, the middleware
// chain, JSON payloads and oversized messages.

#include <gmock/gmock.h>
#include <google/protobuf/struct.pb.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "errors/errors.pb.h"
#include "pkg/encoding/codec.h"
#include "pkg/errors/service_error.h"
#include "pkg/errors/status.h"
#include "pkg/middleware/metadata.h"
#include "pkg/middleware/recovery.h"
#include "pkg/middleware/tracing.h"
#include "pkg/procs/pool.h"
#include "pkg/testutil/capture_logger.h"
#include "pkg/testutil/eventually.h"
#include "pkg/trace/span.h"
#include "pkg/transport/grpc/server.h"
#include "pkg/transport/grpc/status.h"
#include "pkg/transport/grpc/testing/client.h"
#include "pkg/transport/grpc/testing/running_server.h"
#include "pkg/transport/transport.h"

namespace ravelin::transport::grpc {
namespace {

namespace pb = google::protobuf;
using ::grpc::StatusCode;
using testing::Call;
using testing::CallRaw;
using testing::ErrorInfoOf;
using ::testing::HasSubstr;
using testing::RunningServer;
using ::testing::StartsWith;

using Probe =
    std::function<Result<void>(const Context&, const ::errors::Status&, ::errors::Status*)>;

// Full paths as gRPC sends them, a slash before the service and before the method; they must match
// the names in ProbeService. The transport record reports the same text as its operation.
constexpr char kEcho[] = "/test.v1.Probe/Echo";
constexpr char kInline[] = "/test.v1.Probe/Inline";

// A service "test.v1.Probe" whose methods run `probe`: Echo on the serving lane, Wait on the
// lane for waiting tasks, Inline on grpc++'s thread, Struct taking a google.protobuf.Struct (a type
// that nests).
ServiceDesc ProbeService(const Probe& probe) {
  // The casts are unchecked. They hold because each method given `h` below registers
  // errors::Status for request and reply; a method with other types needs its own handler, as
  // Struct has.
  middleware::Handler h = [probe](const Context& ctx, const pb::Message& req, pb::Message* reply) {
    return probe(ctx, static_cast<const ::errors::Status&>(req),
                 static_cast<::errors::Status*>(reply));
  };
  // Leaves the reply empty: the Struct method is used for what happens while its request is
  // decoded, before a handler runs.
  middleware::Handler structs = [](const Context&, const pb::Message&,
                                   pb::Message*) -> Result<void> { return {}; };
  const auto* status = &::errors::Status::default_instance();
  return ServiceDesc{
      .name = "test.v1.Probe",
      .methods = {MethodDesc{"Echo", status, status, h},
                  MethodDesc{"Wait", status, status, h, Dispatch::kWait},
                  MethodDesc{"Inline", status, status, h, Dispatch::kInline},
                  MethodDesc{"Struct", &pb::Struct::default_instance(), status, structs}},
      .streams = {},
  };
}

Probe Echo() {
  return [](const Context&, const ::errors::Status& req, ::errors::Status* reply) -> Result<void> {
    *reply = req;
    return {};
  };
}

// gtest makes a new fixture for each test, so logger_ starts empty and pool_ starts with two idle
// workers. A test that wants another pool replaces pool_ before it calls Serve, which hands over
// the pool it finds.
class CallTest : public ::testing::Test {
 protected:
  // A server with the probe and the middleware of the gRPC server (recovery, metadata,
  // tracing), listening on 127.0.0.1.
  std::unique_ptr<RunningServer> Serve(Probe probe, std::vector<ServerOption> extra = {}) {
    std::vector<ServerOption> opts = {
        Address("127.0.0.1:0"), Logger(logger_), Pool(pool_),
        Middleware({middleware::Recovery(logger_), middleware::ServerMetadata(),
                    middleware::ServerTracing()})};
    for (auto& o : extra) opts.push_back(std::move(o));
    auto srv = NewServer(std::move(opts));
    srv->RegisterService(ProbeService(probe));
    return std::make_unique<RunningServer>(srv);
  }

  std::shared_ptr<testutil::CaptureLogger> logger_ = std::make_shared<testutil::CaptureLogger>();
  std::shared_ptr<procs::WorkerPool> pool_ = std::make_shared<procs::WorkerPool>(2);
};

// A handler that never waits is answered on grpc++'s thread: with every serving worker held,
// it still answers, through the chain and with its errors mapped as on a worker.
TEST_F(CallTest, InlineHandlersAnswerWhileEveryWorkerIsHeld) {
  std::promise<void> release;
  // Shared, because two handler threads wait for the same release; one set_value lets both go on.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> held = 0;
  std::atomic<bool> saw_record = false;
  // The request's code selects the behaviour: 1 holds the worker until the release, 404 fails,
  // anything else is echoed.
  auto run = Serve([&](const Context& ctx, const ::errors::Status& req,
                       ::errors::Status* reply) -> Result<void> {
    if (req.code() == 1) {
      ++held;
      released.wait();
    }
    if (req.code() == 404)
      return Fail(errors::ServiceError(404, "GONE", "inline refusal").ToError());
    // The holders also get here after the release, so the operation is compared: the flag stands
    // for a record seen on the inline path.
    if (auto tr = FromServerContext(ctx); tr && tr->operation() == kInline) saw_record = true;
    *reply = req;
    return {};
  });
  std::vector<std::future<::grpc::Status>> holders;
  for (int i = 0; i < 2; ++i) {  // the pool's two serving threads
    // launch::async forces a thread for each call. A deferred call would start only at get(), and
    // the workers would not be held.
    holders.push_back(std::async(std::launch::async, [&] {
      ::errors::Status req;
      req.set_code(1);
      ::errors::Status reply;
      return Call(run->channel(), kEcho, req, &reply);
    }));
  }
  // Until both holders are inside the handler, a free worker could answer the inline call and the
  // test would prove nothing.
  ASSERT_TRUE(testutil::Eventually([&] { return held == 2; }));

  ::errors::Status req;
  req.set_code(7);
  req.set_message("answered inline");
  ::errors::Status reply;
  ::grpc::Status st = Call(run->channel(), kInline, req, &reply);
  EXPECT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(reply.message(), "answered inline");
  EXPECT_TRUE(saw_record);
  req.set_code(404);
  st = Call(run->channel(), kInline, req, &reply);
  EXPECT_EQ(st.error_code(), StatusCode::NOT_FOUND);
  EXPECT_EQ(st.error_message(), "inline refusal");

  // Must come before the get() calls: each of them waits for a call whose handler waits for this
  // release.
  release.set_value();
  for (auto& h : holders) EXPECT_TRUE(h.get().ok());
}

// Each row of the HTTP-to-gRPC table, and codes outside it.
TEST_F(CallTest, ServiceErrorsCarryTheirCodeMessageAndErrorInfo) {
  struct Case {
    int http;
    StatusCode grpc;
  };
  // 418, 302 and 502 are the codes outside the table. 502 becomes UNKNOWN although its neighbours
  // 501 and 503 have rows, so a code is not rounded to a near one.
  const std::vector<Case> cases = {
      {400, StatusCode::INVALID_ARGUMENT},  {401, StatusCode::UNAUTHENTICATED},
      {403, StatusCode::PERMISSION_DENIED}, {404, StatusCode::NOT_FOUND},
      {409, StatusCode::ABORTED},           {429, StatusCode::RESOURCE_EXHAUSTED},
      {499, StatusCode::CANCELLED},         {500, StatusCode::INTERNAL},
      {501, StatusCode::UNIMPLEMENTED},     {503, StatusCode::UNAVAILABLE},
      {504, StatusCode::DEADLINE_EXCEEDED}, {418, StatusCode::UNKNOWN},
      {302, StatusCode::UNKNOWN},           {502, StatusCode::UNKNOWN},
  };
  auto run =
      Serve([](const Context&, const ::errors::Status& req, ::errors::Status*) -> Result<void> {
        // The last argument is the cause. The exact comparisons of message and metadata below
        // would fail if its text were added to either.
        return Fail(errors::ServiceError(req.code(), "SOME_REASON", "集群 a 未找到，请重试",
                                         {{"key", "value"}, {"k2", "v2"}},
                                         Error("a cause the client never sees"))
                        .ToError());
      });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.http);
    ::errors::Status req;
    req.set_code(c.http);
    ::errors::Status reply;
    ::grpc::Status st = Call(run->channel(), kEcho, req, &reply);
    EXPECT_EQ(st.error_code(), c.grpc);
    EXPECT_EQ(st.error_message(), "集群 a 未找到，请重试");
    auto info = ErrorInfoOf(st);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->reason(), "SOME_REASON");
    EXPECT_EQ(info->domain(), "");
    // A protobuf map iterates in no fixed order. Copied into std::map, both sides are sorted by
    // key and compared whole, so an extra entry fails too.
    EXPECT_EQ(
        (std::map<std::string, std::string>(info->metadata().begin(), info->metadata().end())),
        (std::map<std::string, std::string>{{"key", "value"}, {"k2", "v2"}}));
  }
}

// An error that carries a gRPC status is sent as it is, for every code; its ErrorInfo, when
// it has one, goes along.
TEST_F(CallTest, GrpcStatusErrorsPassUnchanged) {
  auto run =
      Serve([](const Context&, const ::errors::Status& req, ::errors::Status*) -> Result<void> {
        std::optional<errors::ErrorInfo> info;
        // An empty reason in the request stands for "no ErrorInfo", which lets one server serve
        // both halves of the inner loop.
        if (!req.reason().empty())
          info = errors::ErrorInfo{req.reason(), "example.com", {{"a", "b"}}};
        // The status has to be found through the wrapping: the client must get the status's own
        // message, without "wrapped on the way out".
        return Fail(Error::Wrap(errors::GrpcStatus(req.code(), req.message(), info).ToError(),
                                "wrapped on the way out"));
      });
  // 1 to 16 are the gRPC codes other than 0, which is OK and so not an error.
  for (int code = 1; code <= 16; ++code) {
    for (bool with_info : {false, true}) {
      SCOPED_TRACE(::testing::Message() << code << (with_info ? " with ErrorInfo" : ""));
      ::errors::Status req;
      req.set_code(code);
      req.set_message("status " + std::to_string(code));
      if (with_info) req.set_reason("WHY");
      ::errors::Status reply;
      ::grpc::Status st = Call(run->channel(), kEcho, req, &reply);
      EXPECT_EQ(st.error_code(), code);
      EXPECT_EQ(st.error_message(), req.message());
      auto info = ErrorInfoOf(st);
      // Checked in both directions: an ErrorInfo is passed on when present and not made up when
      // absent.
      EXPECT_EQ(info.has_value(), with_info);
      if (info) {
        EXPECT_EQ(info->reason(), "WHY");
        EXPECT_EQ(info->domain(), "example.com");
        EXPECT_EQ(info->metadata().at("a"), "b");
      }
    }
  }
}

TEST_F(CallTest, OtherErrorsAreUnknownUnlessTheyAreTheContextsOwn) {
  struct Case {
    std::string name;
    std::function<Error(const Context&)> err;
    StatusCode code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"plain", [](const Context&) { return Error("执行systemctl reload失败: exit status 1"); },
       StatusCode::UNKNOWN, "执行systemctl reload失败: exit status 1"},
      {"deadline",
       [](const Context&) {
         // Wrap gives a new text but keeps the identity of the context's error, and the code
         // follows the identity. The "text only" row has the deadline's words without its identity
         // and is UNKNOWN.
         return Error::Wrap(ErrDeadlineExceeded(), "reload: context deadline exceeded");
       },
       StatusCode::DEADLINE_EXCEEDED, "reload: context deadline exceeded"},
      {"canceled",
       [](const Context&) { return Error::Wrap(ErrCanceled(), "wait: context canceled"); },
       StatusCode::CANCELLED, "wait: context canceled"},
      {"text only", [](const Context&) { return Error("context deadline exceeded"); },
       StatusCode::UNKNOWN, "context deadline exceeded"},
      // A cluster operation whose lock wait or reload the context ended failed because of it,
      // and says so in its text: made from the context's error, it does not become it.
      {"made from the deadline",
       [](const Context&) {
         // Prefixed builds its text from the old one, the prefix and then "context deadline
         // exceeded". Unlike the wrapped error above, the result no longer counts as the context's
         // own.
         return ErrDeadlineExceeded().Prefixed("获取ldirectord重新加载锁失败: ");
       },
       StatusCode::UNKNOWN, "获取ldirectord重新加载锁失败: context deadline exceeded"},
      {"made from the cancellation",
       [](const Context&) {
         // The cause set by CausedBy neither decides the code nor appears in the text. The
         // expected text ends in a blank, so this row also depends on edge blanks arriving whole.
         return Error("执行systemctl reload失败: context canceled, 输出: ")
             .CausedBy(ErrCanceled())
             .Prefixed("重新加载ldirectord服务失败: ");
       },
       StatusCode::UNKNOWN,
       "重新加载ldirectord服务失败: 执行systemctl reload失败: context canceled, 输出: "},
      {"unimplemented", [](const Context&) { return errors::Unimplemented("Echo"); },
       StatusCode::UNIMPLEMENTED, "method Echo not implemented"},
  };
  std::atomic<size_t> which = 0;  // the handler reads it on its own thread
  auto run = Serve([&](const Context& ctx, const ::errors::Status&,
                       ::errors::Status*) -> Result<void> { return Fail(cases[which].err(ctx)); });
  // `which` changes between calls only: Call returns once the answer is there, so the handler
  // reads a settled index.
  for (which = 0; which < cases.size(); ++which) {
    SCOPED_TRACE(cases[which].name);
    ::errors::Status reply;
    ::grpc::Status st = Call(run->channel(), kEcho, ::errors::Status(), &reply);
    EXPECT_EQ(st.error_code(), cases[which].code);
    EXPECT_EQ(st.error_message(), cases[which].message);
    EXPECT_FALSE(ErrorInfoOf(st).has_value());
  }
}

TEST_F(CallTest, AHandlerThatThrowsIsRecovered) {
  auto run = Serve(
      [](const Context&, const ::errors::Status& req, ::errors::Status* reply) -> Result<void> {
        if (req.code() == 1) throw std::runtime_error("boom");
        *reply = req;
        return {};
      });
  ::errors::Status req;
  req.set_code(1);
  ::errors::Status reply;
  ::grpc::Status st = Call(run->channel(), kEcho, req, &reply);
  EXPECT_EQ(st.error_code(), StatusCode::INTERNAL);
  // The client gets a fixed text and reason; the exception's own "boom" does not reach it.
  EXPECT_EQ(st.error_message(), "unknown request error");
  auto info = ErrorInfoOf(st);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->reason(), "UNKNOWN");
  // The server goes on serving.
  req.set_code(2);
  EXPECT_TRUE(Call(run->channel(), kEcho, req, &reply).ok());
  EXPECT_EQ(reply.code(), 2);
}

TEST_F(CallTest, UnknownMethodsAndServices) {
  auto run = Serve(Echo());
  struct Case {
    std::string method;
    std::string message;
  };
  // Four ways for a path to miss: an unknown method of the probe, one of the health service, which
  // the fixture does not register itself, an unknown service, and a path without a method part.
  // The code is the same for all; the text tells them apart.
  const std::vector<Case> cases = {
      {"/test.v1.Probe/DeleteProbe", "unknown method DeleteProbe for service test.v1.Probe"},
      {"/grpc.health.v1.Health/List", "unknown method List for service grpc.health.v1.Health"},
      {"/test.v1.Unlisted/Create", "unknown service test.v1.Unlisted"},
      {"/test.v1.Probe", "malformed method name: \"/test.v1.Probe\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    ::errors::Status reply;
    ::grpc::Status st = Call(run->channel(), c.method, ::errors::Status(), &reply);
    EXPECT_EQ(st.error_code(), StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(st.error_message(), c.message);
  }
}

// Decoding failures answer 13 with the decoder's own text, and the handler never runs.
TEST_F(CallTest, UndecodableRequestsAnswerInternal) {
  std::atomic<int> ran{0};
  auto run = Serve([&](const Context&, const ::errors::Status&, ::errors::Status*) -> Result<void> {
    ++ran;
    return {};
  });
  // A string field holding bytes that are not UTF-8; a length running past the end.
  std::string bad_utf8 = std::string("\x1a\x02\xff\xfe", 4);
  // The literal is split because "\x10abc" would be read as one hex escape. Tag 0x1a is field 3
  // with a length (3 * 8 + 2 = 26), the length 0x10 promises 16 bytes, and three follow: five
  // bytes in all.
  std::string truncated = std::string(
      "\x1a\x10"
      "abc",
      5);
  std::string deep_json =
      "{\"reason\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  struct Case {
    std::string name;
    std::string payload;
    const char* codec;
  };
  const std::vector<Case> cases = {
      {"not UTF-8", bad_utf8, "proto"},
      {"truncated", truncated, "proto"},
      {"bad JSON", "{\"code\": 1,\n \"reason\": }", "json"},
      {"duplicate key", "{\"code\":1,\"code\":2}", "json"},
      {"100000 deep JSON", deep_json, "json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::errors::Status probe;
    // The expected text comes from running the same codec here, so a reworded decoder message does
    // not break the test. What is fixed is the prefix that the server puts before it.
    auto expected = encoding::GetCodec(c.codec)->Unmarshal(c.payload, &probe);
    ASSERT_FALSE(expected.has_value());
    std::string reply;
    ::grpc::Status st = CallRaw(run->channel(), kEcho, c.payload, &reply);
    EXPECT_EQ(st.error_code(), StatusCode::INTERNAL);
    EXPECT_EQ(st.error_message(), "grpc: error unmarshalling request: " + expected.error().Text());
  }
  // The JSON codec's text names where the fault is.
  std::string reply;
  ::grpc::Status st = CallRaw(run->channel(), kEcho, "{\"code\": 1,\n \"reason\": }", &reply);
  EXPECT_THAT(st.error_message(), HasSubstr("line 2"));
  // Covers all six calls: the five rows and the one just above.
  EXPECT_EQ(ran.load(), 0);
}

// Binary input nested 100,000 deep is refused by the decoder's depth limit, not by the stack.
TEST_F(CallTest, DeeplyNestedBinaryIsRefused) {
  auto run = Serve(Echo());
  // Struct{fields{value: Value{struct_value: Struct{...}}}}: the lengths from the inside out,
  // then the bytes from the outside in.
  auto varint = [](std::string* out, uint64_t n) {
    // Low seven bits first, with the high bit set on every byte but the last. For 300, 300 | 0x80
    // cut to a byte is 0xAC, then 300 >> 7 = 2 is written as 0x02.
    for (; n >= 0x80; n >>= 7) out->push_back(static_cast<char>(n | 0x80));
    out->push_back(static_cast<char>(n));
  };
  auto varint_size = [](uint64_t n) {
    // Must agree with the bytes `varint` writes, 2 for 300; a difference would make the enclosing
    // lengths wrong.
    size_t size = 1;
    for (; n >= 0x80; n >>= 7) ++size;
    return size;
  };
  // A level takes at most 12 bytes, three tags and three lengths of up to 3 bytes, so the message
  // has no more than 1.2 million bytes. That is below the 4 MiB limit, which would otherwise
  // answer first with another code.
  constexpr int kDepth = 100000;
  std::vector<uint64_t> lens;  // per level: struct body, value body, entry body
  uint64_t len = 0;
  // Innermost level first, since a length counts the lengths inside it. Level 0 has len 0, value 1
  // + 1 + 0 = 2 and entry 1 + 1 + 2 = 4, and the struct holding it is 1 + 1 + 4 = 6. Level 1
  // starts from that 6: value 8, entry 10, struct 12.
  for (int i = 0; i < kDepth; ++i) {
    uint64_t value = 1 + varint_size(len) + len;      // Value{struct_value (5)}
    uint64_t entry = 1 + varint_size(value) + value;  // entry{value (2)}
    lens.insert(lens.end(), {len, value, entry});
    len = 1 + varint_size(entry) + entry;  // Struct{fields (1)}
  }
  std::string inner;
  // After the loop `len` is the size of the outermost struct body, which is the whole message, so
  // the reserve is exact.
  inner.reserve(len);
  // Outermost level first. The tags are 0x0A (fields), 0x12 (value) and 0x2A (struct_value), each
  // followed by its length. With a depth of 1 the message would be 0A 04 12 02 2A 00, six bytes.
  // The map key is left out, which means an empty key.
  for (int i = kDepth - 1; i >= 0; --i) {
    inner.push_back(1 << 3 | 2);
    varint(&inner, lens[3 * i + 2]);
    inner.push_back(2 << 3 | 2);
    varint(&inner, lens[3 * i + 1]);
    inner.push_back(5 << 3 | 2);
    varint(&inner, lens[3 * i]);
  }
  std::string reply;
  ::grpc::Status st = CallRaw(run->channel(), "/test.v1.Probe/Struct", inner, &reply);
  EXPECT_EQ(st.error_code(), StatusCode::INTERNAL);
  EXPECT_THAT(st.error_message(), StartsWith("grpc: error unmarshalling request: "));
  // An empty payload is a valid empty Struct. Its success shows that the method works and that the
  // refusal above was about the payload.
  EXPECT_TRUE(CallRaw(run->channel(), "/test.v1.Probe/Struct", "", &reply).ok());
}

TEST_F(CallTest, JsonPayloadsAreAnsweredInJson) {
  auto run = Serve(Echo());
  std::string reply;
  ::grpc::Status st = CallRaw(run->channel(), kEcho,
                              R"({"code":404,"reason":"NOT_FOUND","metadata":{"k":"v"}})", &reply);
  ASSERT_TRUE(st.ok()) << st.error_message();
  ::errors::Status want;
  want.set_code(404);
  want.set_reason("NOT_FOUND");
  (*want.mutable_metadata())["k"] = "v";
  // Compared with the codec's own output, so the spacing and field order of the JSON need not be
  // spelled out here.
  EXPECT_EQ(reply, *encoding::GetCodec("json")->Marshal(want));
  // Binary stays binary, an empty payload included.
  st = CallRaw(run->channel(), kEcho, want.SerializeAsString(), &reply);
  ASSERT_TRUE(st.ok());
  // The single metadata entry keeps this comparison exact; the serialized order of several map
  // entries is not fixed.
  EXPECT_EQ(reply, want.SerializeAsString());
  st = CallRaw(run->channel(), kEcho, "", &reply);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(reply, "");
  // Only a first byte "{" makes JSON: leading blanks are binary, and not valid binary.
  st = CallRaw(run->channel(), kEcho, " {}", &reply);
  // As binary, the blank 0x20 is a tag of wire type 0 with "{" as its varint, and "}", 0x7D, is
  // then a tag of wire type 5, whose four bytes are missing.
  EXPECT_EQ(st.error_code(), StatusCode::INTERNAL);
}

TEST_F(CallTest, MessagesOverFourMebibytesAreRefusedAndServingGoesOn) {
  auto run = Serve(Echo());
  ::errors::Status big;
  // The text alone is 4 MiB; the field's tag and length take the message past the limit.
  big.set_reason(std::string(4 * 1024 * 1024, 'x'));
  ::errors::Status reply;
  ::grpc::Status st = Call(run->channel(), kEcho, big, &reply);
  EXPECT_EQ(st.error_code(), StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_THAT(st.error_message(), HasSubstr("larger than max"));
  // Sixteen bytes less leaves room for the tag and the length, which takes 4 bytes at this size.
  // The echoed reply is as large as the request, so it has to pass the client's receive limit too.
  big.set_reason(std::string(4 * 1024 * 1024 - 16, 'x'));
  st = Call(run->channel(), kEcho, big, &reply);
  ASSERT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(reply.reason().size(), big.reason().size());
}

// The time limit of a call: the configured one, the client's, the earlier of the two.
TEST_F(CallTest, TimeLimits) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Case {
    std::string name;
    std::chrono::nanoseconds timeout;
    std::optional<milliseconds> client;
    std::optional<milliseconds> at_most;  // none: no deadline
    milliseconds more_than;
  };
  // A zero or negative timeout sets no limit of its own, but the client's deadline still holds. In
  // the last row more than 10 s must be left, which shows that the client's 20 s reached the
  // handler.
  const std::vector<Case> cases = {
      {"default 1 s", seconds(1), std::nullopt, milliseconds(1000), milliseconds(0)},
      {"client earlier", seconds(1), milliseconds(300), milliseconds(300), milliseconds(0)},
      {"configured earlier", milliseconds(300), milliseconds(20000), milliseconds(300),
       milliseconds(0)},
      {"zero: none", seconds(0), std::nullopt, std::nullopt, milliseconds(0)},
      {"negative: none", seconds(-5), std::nullopt, std::nullopt, milliseconds(0)},
      {"zero: the client's", seconds(0), milliseconds(20000), milliseconds(20000),
       milliseconds(10000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written by the handler's thread; the reply reaches this one through gRPC, which the
    // thread sanitizer cannot see, hence the lock.
    std::mutex mu;
    std::optional<Clock::duration> left;
    bool saw = false;
    // The timeout is an option of the server, so each row starts its own.
    auto run = Serve(
        [&](const Context& ctx, const ::errors::Status&, ::errors::Status*) -> Result<void> {
          std::lock_guard lock(mu);
          saw = true;
          if (auto d = ctx.Deadline()) left = *d - Clock::now();
          return {};
        },
        {Timeout(c.timeout)});
    ::grpc::ClientContext cctx;
    if (c.client) cctx.set_deadline(std::chrono::system_clock::now() + *c.client);
    ::errors::Status reply;
    ASSERT_TRUE(Call(run->channel(), kEcho, ::errors::Status(), &reply, &cctx).ok());
    std::lock_guard lock(mu);
    ASSERT_TRUE(saw);
    if (!c.at_most) {
      EXPECT_FALSE(left.has_value());
      continue;
    }
    // With a limit of 300 ms, up to 330 ms may be left when the handler measures, and it must be
    // more than 0.
    ASSERT_TRUE(left.has_value());
    // The client's deadline travels as a timeout rounded up to the unit it is sent in.
    EXPECT_LE(*left, *c.at_most + *c.at_most / 10);
    EXPECT_GT(*left, c.more_than);
  }
}

// A call whose limit passes while it waits for a worker is answered 4 and never started.
TEST_F(CallTest, ACallOutOfTimeBeforeItsTurnIsNotStarted) {
  // One worker, so the held call blocks the one behind it. It has to be set before Serve, which
  // passes pool_ to the server.
  pool_ = std::make_shared<procs::WorkerPool>(1);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> started{0};
  auto run = Serve(
      [&](const Context&, const ::errors::Status& req, ::errors::Status*) -> Result<void> {
        ++started;
        if (req.code() == 1) {
          std::unique_lock lock(mu);
          // The handler does not look at its context, so it keeps the worker past the 100 ms until
          // `release` is set. The predicate covers spurious wake-ups.
          cv.wait(lock, [&] { return release; });
        }
        return {};
      },
      {Timeout(std::chrono::milliseconds(100))});
  ::errors::Status hold;
  hold.set_code(1);
  std::thread holder([&] {
    ::errors::Status reply;
    (void)Call(run->channel(), kEcho, hold, &reply);
  });
  // The second call is sent once the first has the worker; otherwise either could be first in
  // line.
  ASSERT_TRUE(testutil::Eventually([&] { return started.load() == 1; }));
  ::grpc::ClientContext cctx;
  // Far later than the server's 100 ms, so that DEADLINE_EXCEEDED comes from the server rather
  // than from the client's own timer.
  cctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  std::promise<::grpc::Status> queued;
  std::thread waiter([&] {
    ::errors::Status reply;
    queued.set_value(Call(run->channel(), kEcho, ::errors::Status(), &reply, &cctx));
  });
  // Let the queued call's 100 ms pass before its turn comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    // Set under the mutex, so that the handler cannot find the flag false and then miss the
    // notification before it sleeps.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  ::grpc::Status st = queued.get_future().get();
  holder.join();
  waiter.join();
  EXPECT_EQ(st.error_code(), StatusCode::DEADLINE_EXCEEDED);
  EXPECT_EQ(st.error_message(), "context deadline exceeded");
  EXPECT_EQ(started.load(), 1);
}

// The handler sees the transport record, and the middleware chain around it ran.
TEST_F(CallTest, TheTransportRecordAndTheChain) {
  std::mutex mu;  // as in TimeLimits
  // Starts as an HTTP record with empty fields, so the kGRPC check below passes only if the
  // handler replaced it.
  Transporter seen(Kind::kHTTP, "", "", Header(), Header());
  middleware::Metadata md;
  std::string trace_id;
  std::string peer;
  auto run =
      Serve([&](const Context& ctx, const ::errors::Status&, ::errors::Status*) -> Result<void> {
        std::lock_guard lock(mu);
        Transporter* tr = FromServerContext(ctx);
        if (tr == nullptr) return Fail("no transport record");
        seen = *tr;
        peer = tr->peer();
        if (const auto* m = middleware::MetadataFromContext(ctx)) md = *m;
        if (const auto* span = trace::SpanFromContext(ctx)) trace_id = span->TraceIDHex();
        tr->reply_header().Add("x-answer", "42");
        tr->reply_header().Add("x-answer", "43");
        tr->reply_header().Add("Bad Key", "dropped");
        tr->reply_header().Add("x-bad-value", "line\nbreak");
        return {};
      });
  ::grpc::ClientContext cctx;
  cctx.AddMetadata("x-md-tenant", "a");
  cctx.AddMetadata("x-md-tenant", "b");
  // The parts are version, trace id, parent span id and flags; the 32 digits of the second are
  // what TraceIDHex must give back.
  cctx.AddMetadata("traceparent", "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01");
  cctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
  ::errors::Status reply;
  ::grpc::Status st = Call(run->channel(), kEcho, ::errors::Status(), &reply, &cctx);
  ASSERT_TRUE(st.ok()) << st.error_message();

  std::lock_guard lock(mu);
  EXPECT_EQ(seen.kind(), Kind::kGRPC);
  EXPECT_EQ(seen.operation(), kEcho);
  EXPECT_EQ(seen.endpoint(), *run->server().Endpoint());
  // The connection reaches grpc++ as a descriptor ("fd:N"): the address is the socket's.
  EXPECT_THAT(peer, ::testing::MatchesRegex("127\\.0\\.0\\.1:[0-9]+"));
  EXPECT_EQ(seen.request_header().Values("x-md-tenant"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(md["x-md-tenant"], (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(trace_id, "0af7651916cd43dd8448eb211c80319c");

  std::vector<std::string> answer;
  // The initial metadata is a multimap, so each value of a repeated key is an entry of its own.
  // The values are not null-terminated, hence data and size.
  for (auto [it, end] = cctx.GetServerInitialMetadata().equal_range("x-answer"); it != end; ++it) {
    answer.emplace_back(it->second.data(), it->second.size());
  }
  EXPECT_EQ(answer, (std::vector<std::string>{"42", "43"}));
  EXPECT_EQ(cctx.GetServerInitialMetadata().count("x-bad-value"), 0u);
  // The whole log is compared in order, so any further line fails the test. The refused key is
  // logged in lower case, "bad key" for "Bad Key".
  EXPECT_EQ(
      logger_->Messages(),
      (std::vector<std::string>{
          "[gRPC] server listening on: " + run->host_port(),
          "[gRPC] reply header field \"bad key\" not sent: not a valid gRPC metadata field",
          "[gRPC] reply header field \"x-bad-value\" not sent: not a valid gRPC metadata field"}));
}

// Chains are made when a method is registered, never per call.
TEST_F(CallTest, TheChainIsBuiltOncePerMethod) {
  std::atomic<int> built{0};
  std::atomic<int> passed{0};
  // `next` is copied into the inner handler because the parameter is gone once the factory
  // returns. The counters are held by reference and outlive the server.
  middleware::Middleware counting = [&](middleware::Handler next) -> middleware::Handler {
    ++built;
    return [&passed, next](const Context& ctx, const pb::Message& req, pb::Message* reply) {
      ++passed;
      return next(ctx, req, reply);
    };
  };
  auto srv =
      NewServer({Address("127.0.0.1:0"), Logger(logger_), Pool(pool_), Middleware({counting})});
  srv->RegisterService(ProbeService(Echo()));
  // Read after registration rather than written as a figure, so another method in ProbeService
  // does not break the test.
  int after_registration = built.load();
  RunningServer run(srv);
  ::errors::Status reply;
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(Call(run.channel(), kEcho, ::errors::Status(), &reply).ok());
  EXPECT_EQ(built.load(), after_registration);
  EXPECT_EQ(passed.load(), 5);
}

// grpc core leaves blanks of a status text as they are; at the text's edges they would make
// an HTTP/2 field that strict clients refuse. Such a text goes out wholly encoded, and a
// client decodes it back to the text, byte for byte.
TEST_F(CallTest, StatusTextsWithBlanksAtTheirEdgesArriveWhole) {
  // The last text has blanks inside but not at its edges, the counterpart to the others. The one
  // with "100%" shows that a percent sign in the text survives encoding and decoding.
  const std::string texts[] = {
      "执行systemctl reload失败: exit status 1, 输出: ",
      " leading",
      "\ttabs\t",
      "   ",
      "100% sure, then a blank ",
      "inner blanks stay  as they are",
  };
  auto run = Serve([](const Context&, const ::errors::Status& req, ::errors::Status*) {
    return Result<void>(Fail(errors::GrpcStatus(9, req.message()).ToError()));
  });
  for (const std::string& text : texts) {
    ::errors::Status req;
    req.set_message(text);
    ::errors::Status reply;
    ::grpc::Status st = Call(run->channel(), kEcho, req, &reply);
    EXPECT_EQ(st.error_code(), StatusCode::FAILED_PRECONDITION) << text;
    EXPECT_EQ(st.error_message(), text);
  }
}

TEST(EdgeBlankSafeText, EncodesTheWholeTextOnlyWhenAnEdgeIsBlank) {
  // `sent` is empty when the text may go out as it is. In " a  b\t" the edges become %20 and %09
  // while the inner blanks stay. A percent sign becomes %25, so that decoding gives back the text.
  // A line feed at the edge does not count as a blank, so "ends in a newline\n" is left alone.
  const struct {
    std::string text;
    std::optional<std::string> sent;
  } cases[] = {
      {"", std::nullopt},          {"no blank at the edges", std::nullopt},
      {"输出", std::nullopt},      {"输出: ", "%E8%BE%93%E5%87%BA:%20"},
      {" a  b\t", "%20a  b%09"},   {"  ", "%20%20"},
      {"50% \n ", "50%25 %0A%20"}, {"ends in a newline\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(EdgeBlankSafeText(c.text), c.sent) << c.text;
}

}  // namespace
}  // namespace ravelin::transport::grpc
