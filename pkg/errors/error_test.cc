/*
 * Checks error chains, the service error carried in them, and the tables between HTTP and gRPC
 * codes. A chain is built by wrapping, then searched from its outermost link for a sentinel, a
 * typed service error or a matching kind. Text forms are compared in full, spacing and metadata
 * order included.
 */
#include "pkg/errors/error.h"

#include <gtest/gtest.h>

#include "errors/errors.pb.h"
#include "pkg/errors/service_error.h"

namespace ravelin {
namespace {

TEST(Error, WrapKeepsTextAndFindsSentinel) {
  const Error sentinel("invalid IPVS cluster configuration");
  // Wrap takes its text as given and does not add the inner one, so the caller joins them.
  Error wrapped = Error::Wrap(sentinel, sentinel.Text() + ": VIP不能为空");
  Error outer = Error::Wrap(wrapped, "outer: " + wrapped.Text());
  EXPECT_EQ(outer.Text(), "outer: invalid IPVS cluster configuration: VIP不能为空");
  EXPECT_TRUE(outer.Is(sentinel));
  // Same text is not the same error: sentinels are matched by identity.
  EXPECT_FALSE(outer.Is(Error("invalid IPVS cluster configuration")));
  EXPECT_FALSE(Error("x").Is(sentinel));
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
