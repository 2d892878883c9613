#pragma once
// Request and reply payloads. gRPC hides a call's content type from handlers and always
// answers "application/grpc", so a JSON call is known by its payload: a first byte "{" cannot
// begin a proto3 message (it would be field 15 as a group, which proto3 cannot declare). Such
// a request is read with the "json" codec and answered in JSON; every other payload is binary.

#include <google/protobuf/message.h>
#include <grpcpp/support/byte_buffer.h>

#include "pkg/errors/error.h"

namespace ravelin::transport::grpc {

enum class Format { kBinary, kJSON };

// Reads `payload` into `msg` (cleared by the caller) and tells which form it was in. A
// failure carries status 13 "grpc: error unmarshalling request: %v".
Result<Format> DecodeRequest(const ::grpc::ByteBuffer& payload, google::protobuf::Message* msg);

// `msg` in `format`; a failure carries status 13 "grpc: error while marshaling: %v".
Result<::grpc::ByteBuffer> EncodeReply(const google::protobuf::Message& msg, Format format);

}  // namespace ravelin::transport::grpc
