/*
 * Packs a gRPC status into an Error whose text names the code, and finds that status again in an
 * error chain.
 */
#include "pkg/errors/status.h"

#include <fmt/format.h>

#include <array>
#include <memory>

namespace ravelin::errors {

Error GrpcStatus::ToError() const {
  return Error::WithDetail(
      fmt::format("rpc error: code = {} desc = {}", GrpcCodeName(code_), message_),
      std::make_shared<const GrpcStatus>(*this));
}

const GrpcStatus* FindGrpcStatus(const Error& err) { return err.As<GrpcStatus>(); }

std::string GrpcCodeName(int code) {
  // Indexed by the numeric code, so the order must stay: 12 picks "Unimplemented".
  static constexpr std::array<const char*, 17> kNames = {
      "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  // The code is signed, hence both bounds: -1 gives "Code(-1)" and 17 gives "Code(17)".
  if (code >= 0 && code < static_cast<int>(kNames.size())) return kNames[code];
  return fmt::format("Code({})", code);
}

Error Unimplemented(std::string_view method) {
  return GrpcStatus(12, fmt::format("method {} not implemented", method)).ToError();
}

}  // namespace ravelin::errors
