#pragma once
// How an error that a handler returns reaches a gRPC client.

#include <grpcpp/support/status.h>

#include "pkg/errors/error.h"

namespace ravelin::transport::grpc {

// A service error: the status of its HTTP code (errors::GrpcCodeFromHttp), its message, and
// one google.rpc.ErrorInfo detail with its reason and metadata (domain empty). An error that
// carries a gRPC status: that status, with its ErrorInfo when it has one. Any other error:
// status 2 with its text, or 4 (1) when it is or wraps the context's deadline (cancellation)
// error; an error only made from one (Error::Prefixed) is 2.
::grpc::Status ToStatus(const Error& err);

}  // namespace ravelin::transport::grpc
