#include "pkg/errors/error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "errors/errors.pb.h"
#include "pkg/errors/service_error.h"

namespace ravelin {
namespace {

// Either way of making a sentinel: a plain error, or one made for the life of the process
// (held here as the code holds one, in static storage: it is never freed).
TEST(Error, WrapKeepsTextAndFindsSentinel) {
  static const Error* const kept = new Error(Error::Sentinel("invalid IPVS cluster configuration"));
  static const Error* const other =
      new Error(Error::Sentinel("invalid IPVS cluster configuration"));
  for (const Error& sentinel : {Error("invalid IPVS cluster configuration"), *kept}) {
    Error wrapped = Error::Wrap(sentinel, sentinel.Text() + ": VIP不能为空");
    Error outer = Error::Wrap(wrapped, "outer: " + wrapped.Text());
    EXPECT_EQ(outer.Text(), "outer: invalid IPVS cluster configuration: VIP不能为空");
    EXPECT_TRUE(outer.Is(sentinel));
    EXPECT_TRUE(outer.Prefixed("x: ").Is(sentinel));
    // Same text is not the same error: sentinels are matched by identity.
    EXPECT_FALSE(outer.Is(Error("invalid IPVS cluster configuration")));
    EXPECT_FALSE(outer.Is(*other));
    EXPECT_FALSE(Error("x").Is(sentinel));
  }
}

// How each way of building an error reads, and what Is (every error behind it) and IsOrWraps
// (what it wraps alone) find behind it.
TEST(Error, PrefixKeepsTheTextAndWhatFailedBelow) {
  const Error deadline("context deadline exceeded");
  const Error kind("invalid IPVS cluster configuration");
  const Error other("other");
  struct Case {
    std::string name;
    Error err;
    std::string text;
    std::vector<const Error*> is;
    std::vector<const Error*> is_not;
    bool wraps_deadline;
  };
  const std::vector<Case> cases = {
      {"the sentinel", deadline, "context deadline exceeded", {&deadline}, {&kind}, true},
      {"wrapped",
       Error::Wrap(deadline, "reload: context deadline exceeded"),
       "reload: context deadline exceeded",
       {&deadline},
       {&kind},
       true},
      {"prefixed",
       deadline.Prefixed("获取ldirectord重新加载锁失败: "),
       "获取ldirectord重新加载锁失败: context deadline exceeded",
       {&deadline},
       {&kind},
       false},
      {"prefixed twice",
       deadline.Prefixed("b: ").Prefixed("a: "),
       "a: b: context deadline exceeded",
       {&deadline},
       {&other},
       false},
      {"an empty prefix",
       deadline.Prefixed(""),
       "context deadline exceeded",
       {&deadline},
       {},
       false},
      {"a prefix over a wrap",
       Error::Wrap(deadline, "w: x").Prefixed("p: "),
       "p: w: x",
       {&deadline},
       {},
       false},
      {"a wrap over a prefix",
       Error::Wrap(deadline.Prefixed("p: "), "w: p: x"),
       "w: p: x",
       {&deadline},
       {},
       false},
      {"the text alone",
       Error("获取ldirectord重新加载锁失败: context deadline exceeded"),
       "获取ldirectord重新加载锁失败: context deadline exceeded",
       {},
       {&deadline},
       false},
      {"the inner text in the middle",
       Error("执行systemctl reload失败: context deadline exceeded, 输出: ").CausedBy(deadline),
       "执行systemctl reload失败: context deadline exceeded, 输出: ",
       {&deadline},
       {&kind},
       false},
      // A sentinel with the error that explains it: the wrapped sentinel is searched first,
      // then the cause's whole chain.
      {"a sentinel and a detail",
       Error::Wrap(Error::Wrap(kind, "kind: d: x"), "outer")
           .CausedBy(deadline.Prefixed("d: ").Prefixed("")),
       "outer",
       {&kind, &deadline},
       {&other},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.err.Text(), c.text);
    for (const Error* target : c.is) EXPECT_TRUE(c.err.Is(*target)) << target->Text();
    for (const Error* target : c.is_not) EXPECT_FALSE(c.err.Is(*target)) << target->Text();
    EXPECT_EQ(c.err.IsOrWraps(deadline), c.wraps_deadline);
  }
}

TEST(Error, PrefixedMakesANewLinkFromTheOldOne) {
  const Error inner = Error::Wrap(Error("root"), "inner");
  Error outer = inner.Prefixed("outer: ");
  EXPECT_EQ(outer.Unwrap(), nullptr);  // it says where it failed; it is not what failed
  ASSERT_NE(outer.Cause(), nullptr);
  EXPECT_TRUE(outer.Cause()->Is(inner));
  EXPECT_EQ(outer.Cause()->Text(), "inner");
  EXPECT_EQ(inner.Text(), "inner");  // the inner error itself is unchanged
  EXPECT_EQ(inner.Cause(), nullptr);
}

struct Mark : ErrorDetail {
  explicit Mark(int value) : n(value) {}
  int n;
};

TEST(Error, AsFindsDetailsBehindPrefixesAndCausedByKeepsThem) {
  const Error marked = Error::WithDetail("marked", std::make_shared<const Mark>(1));
  const Error prefixed = marked.Prefixed("outer: ");
  ASSERT_NE(prefixed.As<Mark>(), nullptr);
  EXPECT_EQ(prefixed.As<Mark>()->n, 1);
  EXPECT_EQ(prefixed.Detail(), nullptr);

  // A detail's error made from another error keeps its text, detail and wrapped error.
  const Error root("root");
  const Error with_cause =
      Error::WithDetail("record", std::make_shared<const Mark>(2), &root).CausedBy(marked);
  EXPECT_EQ(with_cause.Text(), "record");
  ASSERT_NE(with_cause.Unwrap(), nullptr);
  EXPECT_TRUE(with_cause.Unwrap()->Is(root));
  EXPECT_TRUE(with_cause.Is(marked));
  EXPECT_FALSE(with_cause.IsOrWraps(marked));
  ASSERT_NE(with_cause.As<Mark>(), nullptr);
  EXPECT_EQ(with_cause.As<Mark>()->n, 2);  // its own detail before its cause's

  // What an error wraps is searched before what it was made from.
  const Error wrapped_first =
      Error::Wrap(Error::WithDetail("w", std::make_shared<const Mark>(3)), "x").CausedBy(marked);
  EXPECT_EQ(wrapped_first.As<Mark>()->n, 3);
  EXPECT_EQ(Error::Wrap(root, "y").CausedBy(marked).As<Mark>()->n, 1);
  EXPECT_EQ(Error::Wrap(root, "y").As<Mark>(), nullptr);
}

// The two spaces before metadata are the message's own trailing space plus the separator. Metadata
// given as b, a prints sorted as a, b, and a missing cause still prints a nil marker.
TEST(ServiceError, TextForm) {
  errors::ServiceError plain(400, "CODEC", "unregister Content-Type: ");
  EXPECT_EQ(plain.Text(),
            "error: code = 400 reason = CODEC message = unregister Content-Type:  "
            "metadata = map[] cause = <nil>");
  errors::ServiceError full(500, "UNKNOWN", "boom", {{"b", "2"}, {"a", "1"}}, Error("root"));
  EXPECT_EQ(full.Text(),
            "error: code = 500 reason = UNKNOWN message = boom metadata = map[a:1 b:2] "
            "cause = root");
}

TEST(ServiceError, FoundThroughWrappingAndComparedByKind) {
  const errors::ServiceError not_found(404, "USER_NOT_FOUND", "user not found");
  Error cause("db down");
  Error e = not_found.WithCause(cause).ToError();
  Error outer = Error::Wrap(e, "greeter: " + e.Text());

  const errors::ServiceError* found = errors::FindServiceError(outer);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->code(), 404);
  EXPECT_EQ(found->message(), "user not found");
  EXPECT_TRUE(outer.Is(cause));  // the cause is part of the chain
  // Kind means code and reason: a different message still matches, a different reason does not.
  EXPECT_TRUE(errors::IsKind(outer, errors::ServiceError(404, "USER_NOT_FOUND", "other text")));
  EXPECT_FALSE(errors::IsKind(outer, errors::ServiceError(404, "OTHER", "user not found")));
  EXPECT_EQ(errors::FindServiceError(Error("plain")), nullptr);

  ::errors::Status wire;
  found->ToProto(&wire);
  EXPECT_EQ(wire.code(), 404);
  EXPECT_EQ(wire.reason(), "USER_NOT_FOUND");
  EXPECT_TRUE(wire.metadata().empty());
}

// The two tables are not inverses: gRPC 2 maps to HTTP 500, which maps back to 13, and both 6 and
// 10 map to 409. HTTP 418 and 302 both give 2.
TEST(CodeTables, BothDirections) {
  const std::pair<int, int> http_to_grpc[] = {{200, 0},  {400, 3}, {401, 16}, {403, 7},  {404, 5},
                                              {409, 10}, {429, 8}, {499, 1},  {500, 13}, {501, 12},
                                              {503, 14}, {504, 4}, {418, 2},  {302, 2}};
  for (auto [http, grpc] : http_to_grpc) EXPECT_EQ(errors::GrpcCodeFromHttp(http), grpc) << http;
  const std::pair<int, int> grpc_to_http[] = {{0, 200},  {1, 499},  {2, 500},  {3, 400},  {4, 504},
                                              {5, 404},  {6, 409},  {7, 403},  {8, 429},  {9, 400},
                                              {10, 409}, {11, 400}, {12, 501}, {13, 500}, {14, 503},
                                              {15, 500}, {16, 401}};
  for (auto [grpc, http] : grpc_to_http) EXPECT_EQ(errors::HttpCodeFromGrpc(grpc), http) << grpc;
}

}  // namespace
}  // namespace ravelin
