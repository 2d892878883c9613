/*
 * Makes blocking unary calls through grpc++'s internal call layer, given only a method path. Call
 * and CallRaw both go through Unary, one with protobuf messages and the other with byte buffers,
 * so they treat contexts alike. ErrorInfoOf reads the details of a status such a call returned.
 */
#include "pkg/transport/grpc/testing/client.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>

#include <chrono>
#include <vector>

#include "google/rpc/status.pb.h"

namespace ravelin::transport::grpc::testing {
namespace {

template <typename Req, typename Reply>
::grpc::Status Unary(::grpc::Channel& ch, const std::string& method, const Req& req, Reply* reply,
                     ::grpc::ClientContext* ctx) {
  ::grpc::ClientContext own;
  // The local context outlives the blocking call, so pointing at it is enough. A caller's context
  // is used as it stands, with no deadline added.
  if (ctx == nullptr) {
    own.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    ctx = &own;
  }
  ::grpc::internal::RpcMethod m(method.c_str(), ::grpc::internal::RpcMethod::NORMAL_RPC);
  return ::grpc::internal::BlockingUnaryCall(&ch, m, ctx, req, reply);
}

}  // namespace

std::shared_ptr<::grpc::Channel> Dial(const std::string& host_port) {
  return ::grpc::CreateChannel(host_port, ::grpc::InsecureChannelCredentials());
}

::grpc::Status Call(::grpc::Channel& ch, const std::string& method,
                    const google::protobuf::Message& req, google::protobuf::Message* reply,
                    ::grpc::ClientContext* ctx) {
  return Unary(ch, method, req, reply, ctx);
}

::grpc::Status CallRaw(::grpc::Channel& ch, const std::string& method, std::string_view payload,
                       std::string* reply, ::grpc::ClientContext* ctx) {
  ::grpc::Slice slice(payload.data(), payload.size());
  ::grpc::ByteBuffer req(&slice, 1);
  ::grpc::ByteBuffer out;
  ::grpc::Status st = Unary(ch, method, req, &out, ctx);
  // Cleared before the check, so a failed call leaves an empty reply and not an earlier call's
  // bytes.
  reply->clear();
  std::vector<::grpc::Slice> slices;
  if (st.ok() && out.Dump(&slices).ok()) {
    for (const ::grpc::Slice& s : slices) {
      reply->append(reinterpret_cast<const char*>(s.begin()), s.size());
    }
  }
  return st;
}

std::optional<google::rpc::ErrorInfo> ErrorInfoOf(const ::grpc::Status& st) {
  google::rpc::Status details;
  google::rpc::ErrorInfo info;
  // The order matters: details(0) is read only once the count is known to be 1. Empty details
  // parse as code 0, which already differs from a failed call's code.
  if (!details.ParseFromString(st.error_details()) || details.code() != st.error_code() ||
      details.message() != st.error_message() || details.details_size() != 1 ||
      !details.details(0).UnpackTo(&info)) {
    return std::nullopt;
  }
  return info;
}

}  // namespace ravelin::transport::grpc::testing
