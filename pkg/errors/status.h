#pragma once
// Errors that carry a gRPC status: a code, a message and, optionally, the reason and
// metadata of a google.rpc.ErrorInfo detail. The gRPC server sends such an error with its
// status as it is; the HTTP server answers it with the HTTP code of the status.

#include <map>
#include <optional>
#include <string>

#include "pkg/errors/error.h"

namespace ravelin::errors {

struct ErrorInfo {
  std::string reason;
  std::string domain;
  std::map<std::string, std::string> metadata;
};

class GrpcStatus : public ErrorDetail {
 public:
  GrpcStatus(int code, std::string message, std::optional<ErrorInfo> info = std::nullopt)
      : code_(code), message_(std::move(message)), info_(std::move(info)) {}

  int code() const { return code_; }
  const std::string& message() const { return message_; }
  const std::optional<ErrorInfo>& info() const { return info_; }

  // An Error carrying this status; its text is "rpc error: code = NAME desc = MESSAGE".
  Error ToError() const;

 private:
  int code_;
  std::string message_;
  std::optional<ErrorInfo> info_;
};

// The first status on `err` or behind it (Error::As), or nullptr.
const GrpcStatus* FindGrpcStatus(const Error& err);

// The canonical name of a gRPC status code ("OK", "Unimplemented", ...); "Code(N)" for
// codes outside the table.
std::string GrpcCodeName(int code);

// 12 "method NAME not implemented": the answer of a service object to a method it does
// not provide.
Error Unimplemented(std::string_view method);

}  // namespace ravelin::errors
