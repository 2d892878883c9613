// The bearer-token check of the gRPC server, through a real server and a real grpc++ client:
// a refused call is answered 16 before its request is read, the health service stays open,
// and an accepted call is served as without the check.

#include <grpcpp/client_context.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "errors/errors.pb.h"
#include "grpc/health/v1/health.pb.h"
#include "pkg/auth/authenticator.h"
#include "pkg/testutil/capture_logger.h"
#include "pkg/transport/grpc/server.h"
#include "pkg/transport/grpc/testing/client.h"
#include "pkg/transport/grpc/testing/running_server.h"

namespace ravelin::transport::grpc {
namespace {

namespace pb = google::protobuf;
using ::grpc::StatusCode;
using testing::Call;
using testing::CallRaw;
using testing::RunningServer;

// The one token the server of these tests accepts. SetUp parses it, the accepted calls send it,
// and the refused calls look for it in the log.
constexpr char kToken[] = "dG9rZW4-0f-the-test";
constexpr char kEcho[] = "/test.v1.Probe/Echo";

// Each test gets its own server. The handler runs on a server thread and leaves what it saw in
// calls_, identity_ and peer_; the test reads them after its call has returned.
class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT here ends SetUp, and gtest then skips the test body, so `run_` is not used
    // while null.
    Result<auth::TokenSet> tokens = auth::TokenSet::Parse(std::string(kToken) + "\n");
    ASSERT_TRUE(tokens.has_value());
    // Port 0 lets the system pick a free port, so that test processes running side by side do not
    // collide.
    auto srv = NewServer(
        {Address("127.0.0.1:0"), Logger(logger_), Pool(std::make_shared<procs::WorkerPool>(2)),
         Authenticate(std::make_shared<const auth::Authenticator>(std::move(*tokens)))});
    middleware::Handler echo = [this](const Context& ctx, const pb::Message& req,
                                      pb::Message* reply) -> Result<void> {
      // Counted before anything else, so a count of 0 means that no call got as far as the
      // handler.
      ++calls_;
      {
        std::lock_guard lock(mu_);
        identity_ = FromServerContext(ctx)->identity();
        peer_ = std::string(FromServerContext(ctx)->peer());
      }
      reply->CopyFrom(req);
      return {};
    };
    // The default instance names the message type of both request and reply; CopyFrom in the
    // handler needs the two to be of the same type.
    const auto* status = &::errors::Status::default_instance();
    srv->RegisterService(ServiceDesc{.name = "test.v1.Probe",
                                     .methods = {MethodDesc{"Echo", status, status, echo}},
                                     .streams = {}});
    run_ = std::make_unique<RunningServer>(srv);
  }

  // A context whose call carries each of `values` as "authorization" metadata.
  static std::unique_ptr<::grpc::ClientContext> With(const std::vector<std::string>& values) {
    // A ClientContext serves a single call and cannot be copied, hence a new one on the heap each
    // time.
    auto ctx = std::make_unique<::grpc::ClientContext>();
    ctx->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    // AddMetadata keeps repeated keys apart: two values arrive as two fields, and an empty list
    // sends none.
    for (const std::string& v : values) ctx->AddMetadata("authorization", v);
    return ctx;
  }

  std::shared_ptr<testutil::CaptureLogger> logger_ = std::make_shared<testutil::CaptureLogger>();
  std::unique_ptr<RunningServer> run_;
  std::atomic<int> calls_{0};
  std::mutex mu_;
  Identity identity_;  // what the last call saw
  std::string peer_;
};

TEST_F(AuthTest, ARefusedCallIsAnswered16BeforeItsRequestIsRead) {
  const std::string bearer = std::string("Bearer ") + kToken;
  struct Case {
    std::vector<std::string> values;
    std::string message;
  };
  // The rows go from no field to a wrong token, another scheme, the good token with a blank after
  // it, and the good token sent twice. The last two show that holding the right token does not
  // excuse a malformed or repeated field.
  const Case cases[] = {
      {{}, "missing bearer token: send \"Authorization: Bearer TOKEN\""},
      {{"Bearer wrong"}, "the bearer token is not accepted"},
      {{"Basic Zm9vOmJhcg=="}, "the Authorization field is not of the scheme Bearer"},
      {{bearer + " "},
       "malformed bearer token: letters, digits and -._~+/ only, then = padding, and nothing "
       "after it"},
      {{bearer, bearer},
       "more than one Authorization field: send one, \"Authorization: Bearer TOKEN\""},
  };
  for (const Case& c : cases) {
    // Bytes that do not decode: were the request read, the answer would be 13.
    std::string reply;
    auto ctx = With(c.values);
    ::grpc::Status st = CallRaw(run_->channel(), kEcho, "\xff\xff\xff", &reply, ctx.get());
    EXPECT_EQ(st.error_code(), StatusCode::UNAUTHENTICATED) << c.message;
    EXPECT_EQ(st.error_message(), c.message);
    EXPECT_EQ(st.error_details(), "");
  }
  // Methods and services that do not exist are refused alike, telling nothing of them.
  for (const char* method : {"/test.v1.Probe/Nope", "/nope.v1.Nope/Nope", "bare"}) {
    std::string reply;
    auto ctx = With({});
    // With a good token an unknown service is answered UNIMPLEMENTED, as the next test shows.
    // Getting 16 here means that the token is checked before the answer depends on the method
    // name.
    EXPECT_EQ(CallRaw(run_->channel(), method, "", &reply, ctx.get()).error_code(),
              StatusCode::UNAUTHENTICATED)
        << method;
  }
  EXPECT_EQ(calls_, 0);
  // Two of the refused rows carried the good token, so a log line that quoted the field would be
  // caught here.
  for (const std::string& m : logger_->Messages()) EXPECT_EQ(m.find(kToken), std::string::npos);
}

TEST_F(AuthTest, AnAcceptedCallIsServedAsWithoutTheCheck) {
  ::errors::Status req, reply;
  req.set_message("hello");
  // The scheme is in lower case here and capitalised further down: both are accepted.
  auto ctx = With({std::string("bearer ") + kToken});
  ::grpc::Status st = Call(run_->channel(), kEcho, req, &reply, ctx.get());
  EXPECT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(reply.message(), "hello");
  EXPECT_EQ(calls_, 1);
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(identity_.token_name, auth::TokenName(kToken));
    EXPECT_TRUE(peer_.starts_with("127.0.0.1:")) << peer_;
    // A port must follow the colon; the prefix check alone would accept an empty one.
    EXPECT_GT(peer_.size(), std::string("127.0.0.1:").size());
    EXPECT_EQ(identity_.certificate_subject, "");
  }
  std::string raw;
  ctx = With({std::string("Bearer ") + kToken});
  // The same three bytes were answered 16 without a token. Each has its high bit set, so the first
  // varint does not end and decoding fails with 13.
  st = CallRaw(run_->channel(), kEcho, "\xff\xff\xff", &raw, ctx.get());
  EXPECT_EQ(st.error_code(), StatusCode::INTERNAL);
  ctx = With({std::string("Bearer ") + kToken});
  st = CallRaw(run_->channel(), "/nope.v1.Nope/Nope", "", &raw, ctx.get());
  EXPECT_EQ(st.error_code(), StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(st.error_message(), "unknown service nope.v1.Nope");
}

TEST_F(AuthTest, TheHealthServiceNeedsNoToken) {
  ::grpc::health::v1::HealthCheckRequest req;
  ::grpc::health::v1::HealthCheckResponse reply;
  ::grpc::Status st = Call(run_->channel(), "/grpc.health.v1.Health/Check", req, &reply);
  EXPECT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(reply.status(), ::grpc::health::v1::HealthCheckResponse::SERVING);
  // The reflection and the service listing are not probes.
  std::string raw;
  auto ctx = With({});
  EXPECT_EQ(CallRaw(run_->channel(), "/grpc.reflection.v1.ServerReflection/ServerReflectionInfo",
                    "", &raw, ctx.get())
                .error_code(),
            StatusCode::UNAUTHENTICATED);
}

// Without tokens or TLS the record names no token and no certificate, and the peer's address,
// found when the call began, on the calls of either lane.
TEST(IdentityTest, WithoutAnyCheckTheRecordNamesThePeerAlone) {
  // The handler holds references to these three, so they are declared before `run` and outlive the
  // server.
  std::mutex mu;
  Identity seen;
  std::string peer;
  middleware::Handler h = [&](const Context& ctx, const google::protobuf::Message&,
                              google::protobuf::Message*) -> Result<void> {
    std::lock_guard lock(mu);
    seen = FromServerContext(ctx)->identity();
    peer = std::string(FromServerContext(ctx)->peer());
    return {};
  };
  auto srv = NewServer({Address("127.0.0.1:0"), Pool(std::make_shared<procs::WorkerPool>(1))});
  const auto* status = &::errors::Status::default_instance();
  srv->RegisterService(
      ServiceDesc{.name = "test.v1.Peer",
                  .methods = {MethodDesc{"Who", status, status, h},
                              MethodDesc{"Change", status, status, h, transport::Dispatch::kWait}},
                  .streams = {}});
  testing::RunningServer run(srv);
  ::errors::Status req, reply;
  ASSERT_TRUE(testing::Call(run.channel(), "/test.v1.Peer/Who", req, &reply).ok());
  {
    // The inner scope gives up `mu` before the next call. Were it held across that call, the
    // handler would wait for the lock while this thread waits for the reply.
    std::lock_guard lock(mu);
    EXPECT_EQ(seen.token_name, "");
    EXPECT_EQ(seen.certificate_subject, "");
    EXPECT_TRUE(peer.starts_with("127.0.0.1:")) << peer;
  }
  ASSERT_TRUE(testing::Call(run.channel(), "/test.v1.Peer/Change", req, &reply).ok());
  std::lock_guard lock(mu);
  EXPECT_EQ(seen.token_name, "");
  EXPECT_TRUE(peer.starts_with("127.0.0.1:")) << peer;
}

}  // namespace
}  // namespace ravelin::transport::grpc
