#pragma once
// How an error that a handler returns reaches a gRPC client.

#include <grpcpp/support/status.h>

#include <optional>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace ravelin::transport::grpc {

// A service error: the status of its HTTP code (errors::GrpcCodeFromHttp), its message, and
// one google.rpc.ErrorInfo detail with its reason and metadata (domain empty). An error that
// carries a gRPC status: that status, with its ErrorInfo when it has one. Any other error:
// status 2 with its text, or 4 (1) when it is or wraps the context's deadline (cancellation)
// error; an error only made from one (Error::Prefixed) is 2.
::grpc::Status ToStatus(const Error& err);

// grpc core writes a status text percent-encoded as the gRPC protocol asks, but leaves blanks
// as they are, and encodes every "%" it is given: a text that begins or ends with a blank goes
// out as an HTTP/2 field value with a blank at its edge, which strict clients refuse or drop.
// For such a text, the whole of it percent-encoded as the protocol allows for any byte (each
// byte outside printable ASCII, each "%" and each blank at an edge as %XX), which every
// client decodes back to the text; nothing for a text that grpc core sends well.
std::optional<std::string> EdgeBlankSafeText(std::string_view text);

}  // namespace ravelin::transport::grpc
