#pragma once
// The service error: the record in which a failed call reaches a client, with the two code
// tables that move between HTTP status codes and gRPC status codes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "pkg/errors/error.h"

namespace errors {
class Status;  // the wire record, errors/errors.proto
}

namespace ravelin::errors {

class ServiceError : public ErrorDetail {
 public:
  ServiceError(int32_t code, std::string reason, std::string message,
               std::map<std::string, std::string> metadata = {},
               std::optional<Error> cause = std::nullopt);

  int32_t code() const { return code_; }
  const std::string& reason() const { return reason_; }
  const std::string& message() const { return message_; }
  const std::map<std::string, std::string>& metadata() const { return metadata_; }
  // Never sent to a client.
  const std::optional<Error>& cause() const { return cause_; }

  // "error: code = %d reason = %s message = %s metadata = %v cause = %v".
  std::string Text() const;

  // Two service errors are of the same kind when their codes and reasons are equal.
  bool SameKind(const ServiceError& other) const {
    return code_ == other.code_ && reason_ == other.reason_;
  }

  ServiceError WithCause(Error cause) const;

  // An Error carrying this record; it wraps the cause, if any.
  Error ToError() const;

  // The record as sent on the wire (the cause is left out).
  void ToProto(::errors::Status* out) const;

 private:
  int32_t code_;
  std::string reason_;
  std::string message_;
  std::map<std::string, std::string> metadata_;
  std::optional<Error> cause_;
};

// The first service error on `err` or behind it (Error::As), or nullptr.
const ServiceError* FindServiceError(const Error& err);

// The service error in which `err` reaches a client: the service error it is or wraps;
// else, when it carries a gRPC status, the HTTP code of that status, its message, and the
// reason and metadata of its ErrorInfo; else 500 with the error's text and no reason.
ServiceError FromError(const Error& err);

// True when `err` is or wraps a service error of the same kind as `kind`.
bool IsKind(const Error& err, const ServiceError& kind);

// HTTP status code to gRPC status code; codes not in the table give 2 (unknown).
int GrpcCodeFromHttp(int http_code);
// gRPC status code to HTTP status code; codes not in the table give 500.
int HttpCodeFromGrpc(int grpc_code);

}  // namespace ravelin::errors
