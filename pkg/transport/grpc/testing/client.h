#pragma once
// A gRPC client for tests: a real grpc++ channel and calls built by hand, as generated stubs
// would make them, so that any method of any message type can be called.

#include <google/protobuf/message.h>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/support/status.h>
#include <grpcpp/support/sync_stream.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "google/rpc/error_details.pb.h"

namespace ravelin::transport::grpc::testing {

// An insecure channel to `host_port` ("127.0.0.1:5000").
std::shared_ptr<::grpc::Channel> Dial(const std::string& host_port);

// One unary call of `method` ("/svc/Method"). With no `ctx` the call gets a deadline of 30 s.
::grpc::Status Call(::grpc::Channel& ch, const std::string& method,
                    const google::protobuf::Message& req, google::protobuf::Message* reply,
                    ::grpc::ClientContext* ctx = nullptr);

// The same with the payloads as raw bytes.
::grpc::Status CallRaw(::grpc::Channel& ch, const std::string& method, std::string_view payload,
                       std::string* reply, ::grpc::ClientContext* ctx = nullptr);

// The google.rpc.ErrorInfo in the status details: when they are a google.rpc.Status with
// the status's code and message and exactly one detail, an ErrorInfo.
std::optional<google::rpc::ErrorInfo> ErrorInfoOf(const ::grpc::Status& st);

// A server-streaming call of `method` with `req`.
template <typename Reply>
std::unique_ptr<::grpc::ClientReader<Reply>> ServerStream(::grpc::Channel& ch,
                                                          const std::string& method,
                                                          ::grpc::ClientContext* ctx,
                                                          const google::protobuf::Message& req) {
  ::grpc::internal::RpcMethod m(method.c_str(), ::grpc::internal::RpcMethod::SERVER_STREAMING);
  return std::unique_ptr<::grpc::ClientReader<Reply>>(
      ::grpc::internal::ClientReaderFactory<Reply>::Create(&ch, m, ctx, req));
}

// A bidirectional-streaming call of `method`.
template <typename Request, typename Reply>
std::unique_ptr<::grpc::ClientReaderWriter<Request, Reply>> BidiStream(::grpc::Channel& ch,
                                                                       const std::string& method,
                                                                       ::grpc::ClientContext* ctx) {
  ::grpc::internal::RpcMethod m(method.c_str(), ::grpc::internal::RpcMethod::BIDI_STREAMING);
  return std::unique_ptr<::grpc::ClientReaderWriter<Request, Reply>>(
      ::grpc::internal::ClientReaderWriterFactory<Request, Reply>::Create(&ch, m, ctx));
}

}  // namespace ravelin::transport::grpc::testing
