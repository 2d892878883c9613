// The configured limits of the gRPC server through a real client: the size of a received
// message and the calls in progress on one connection.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>

#include "errors/errors.pb.h"
#include "pkg/testutil/eventually.h"
#include "pkg/transport/grpc/server.h"
#include "pkg/transport/grpc/testing/client.h"
#include "pkg/transport/grpc/testing/running_server.h"

namespace ravelin::transport::grpc {
namespace {

using ::grpc::StatusCode;

class LimitsTest : public ::testing::Test {
 protected:
  // A server whose method holds each call whose message is "hold" until Release.
  std::unique_ptr<testing::RunningServer> Serve(std::vector<ServerOption> limits) {
    limits.push_back(Address("127.0.0.1:0"));
    limits.push_back(Pool(std::make_shared<procs::WorkerPool>(4)));
    auto srv = NewServer(std::move(limits));
    middleware::Handler hold = [this](const Context&, const google::protobuf::Message& req,
                                      google::protobuf::Message*) -> Result<void> {
      if (static_cast<const ::errors::Status&>(req).message() == "hold") {
        ++held_;
        released_.wait();
      }
      return {};
    };
    const auto* status = &::errors::Status::default_instance();
    srv->RegisterService(ServiceDesc{.name = "test.v1.Limits",
                                     .methods = {MethodDesc{"Hold", status, status, hold}},
                                     .streams = {}});
    return std::make_unique<testing::RunningServer>(srv);
  }

  static ::grpc::Status Send(::grpc::Channel& ch, const std::string& message,
                             std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    ::errors::Status req, reply;
    req.set_message(message);
    ::grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + deadline);
    return testing::Call(ch, "/test.v1.Limits/Hold", req, &reply, &ctx);
  }

  // A second call on the connection of a call that is held: what it gets within `deadline`.
  ::grpc::Status BesideAHeldCall(std::vector<ServerOption> limits,
                                 std::chrono::milliseconds deadline) {
    auto run = Serve(std::move(limits));
    auto first = std::async(std::launch::async, [&] { return Send(run->channel(), "hold"); });
    EXPECT_TRUE(testutil::Eventually([&] { return held_ == 1; }));
    ::grpc::Status second = Send(run->channel(), "", deadline);
    release_.set_value();
    EXPECT_TRUE(first.get().ok());
    return second;
  }

  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::atomic<int> held_{0};
};

TEST_F(LimitsTest, AMessageOverTheConfiguredSizeIsRefused) {
  auto run = Serve({MaxReceiveMessageSize(1024)});
  EXPECT_TRUE(Send(run->channel(), std::string(900, 'a')).ok());
  ::grpc::Status st = Send(run->channel(), std::string(1100, 'a'));
  EXPECT_EQ(st.error_code(), StatusCode::RESOURCE_EXHAUSTED) << st.error_message();
}

TEST_F(LimitsTest, WithoutAStreamLimitCallsRunSideBySide) {
  ::grpc::Status st = BesideAHeldCall({}, std::chrono::seconds(30));
  EXPECT_TRUE(st.ok()) << st.error_message();
}

TEST_F(LimitsTest, CallsBeyondTheStreamLimitWaitForTheirConnection) {
  // It would wait as long as the held call: the deadline ends it first.
  ::grpc::Status st = BesideAHeldCall({MaxConcurrentStreams(1)}, std::chrono::milliseconds(500));
  EXPECT_EQ(st.error_code(), StatusCode::DEADLINE_EXCEEDED) << st.error_message();
}

}  // namespace
}  // namespace ravelin::transport::grpc
