#pragma once
// Test helper: a gRPC server serving on a thread of its own, with a channel to it.

#include <grpcpp/channel.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/transport/grpc/server.h"

namespace ravelin::transport::grpc::testing {

class RunningServer {
 public:
  // Opens the listener, starts serving with `run` as the run context and waits until the
  // health status says SERVING. Fails the test when the server cannot listen.
  explicit RunningServer(std::shared_ptr<Server> srv, Context run = Context::Background());
  // Stops the server if the test has not.
  ~RunningServer();
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  // Stops with a context that ends after `bound`, waits for Start to return, and gives what
  // Stop returned.
  Result<void> Stop(std::chrono::milliseconds bound = std::chrono::seconds(10));
  // What Start returned, once it has.
  const std::optional<Result<void>>& start_result() const { return start_result_; }

  Server& server() { return *srv_; }
  // "127.0.0.1:PORT".
  const std::string& host_port() const { return host_port_; }
  ::grpc::Channel& channel() { return *channel_; }

 private:
  std::shared_ptr<Server> srv_;
  std::string host_port_;
  std::shared_ptr<::grpc::Channel> channel_;
  std::thread thread_;
  std::optional<Result<void>> start_result_;
  bool stopped_ = false;
};

}  // namespace ravelin::transport::grpc::testing
