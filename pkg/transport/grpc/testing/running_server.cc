/*
 * Runs the server's Start on its own thread and ends it through Stop, which the destructor calls
 * if the test did not.
 */
#include "pkg/transport/grpc/testing/running_server.h"

#include <gtest/gtest.h>

#include "pkg/testutil/eventually.h"
#include "pkg/transport/grpc/testing/client.h"

namespace ravelin::transport::grpc::testing {

RunningServer::RunningServer(std::shared_ptr<Server> srv, Context run) : srv_(std::move(srv)) {
  auto ep = srv_->Endpoint();
  EXPECT_TRUE(ep.has_value()) << ep.error().Text();
  // The failed EXPECT does not leave the constructor; returning here leaves no thread, so the
  // destructor skips Stop.
  if (!ep) return;
  host_port_ = ep->substr(ep->find("://") + 3);
  channel_ = Dial(host_port_);
  thread_ = std::thread([this, run] { start_result_.emplace(srv_->Start(run)); });
  EXPECT_TRUE(testutil::Eventually(
      [&] { return srv_->health().Get() == ::grpc::health::v1::HealthCheckResponse::SERVING; }));
}

RunningServer::~RunningServer() {
  if (!stopped_ && thread_.joinable()) (void)Stop();
}

Result<void> RunningServer::Stop(std::chrono::milliseconds bound) {
  stopped_ = true;
  auto [ctx, cancel] = WithTimeout(Context::Background(), bound);
  Result<void> r = srv_->Stop(ctx);
  cancel();
  // The thread writes start_result_ without a lock, so read it only after this join.
  if (thread_.joinable()) thread_.join();
  return r;
}

}  // namespace ravelin::transport::grpc::testing
