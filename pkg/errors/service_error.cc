/*
 * Converts between service errors, general errors and the wire record. FromError decides what a
 * client gets: a service error found in the chain comes first, then a gRPC status translated
 * through the code table, then a plain 500. A service error that wraps a status therefore wins
 * over it. Records are treated as values: WithCause and ToError work on copies. The cause appears
 * in the text but is not written to the wire record.
 */
#include "pkg/errors/service_error.h"

#include <memory>

#include "errors/errors.pb.h"
#include "pkg/errors/status.h"

namespace ravelin::errors {

ServiceError::ServiceError(int32_t code, std::string reason, std::string message,
                           std::map<std::string, std::string> metadata, std::optional<Error> cause)
    : code_(code),
      reason_(std::move(reason)),
      message_(std::move(message)),
      metadata_(std::move(metadata)),
      cause_(std::move(cause)) {}

std::string ServiceError::Text() const {
  // Maps print as map[k:v k:v] with sorted keys; an absent cause prints as <nil>.
  std::string md = "map[";
  bool first = true;
  for (const auto& [k, v] : metadata_) {
    if (!first) md += ' ';
    first = false;
    md += k;
    md += ':';
    md += v;
  }
  md += ']';
  return "error: code = " + std::to_string(code_) + " reason = " + reason_ +
         " message = " + message_ + " metadata = " + md +
         " cause = " + (cause_ ? cause_->Text() : std::string("<nil>"));
}

ServiceError ServiceError::WithCause(Error cause) const {
  ServiceError copy = *this;
  copy.cause_ = std::move(cause);
  return copy;
}

Error ServiceError::ToError() const {
  // The detail is a copy on the heap, so the record can outlive this object.
  return Error::WithDetail(Text(), std::make_shared<const ServiceError>(*this),
                           cause_ ? &*cause_ : nullptr);
}

void ServiceError::ToProto(::errors::Status* out) const {
  out->set_code(code_);
  out->set_reason(reason_);
  out->set_message(message_);
  // Drops entries left in a reused `out`; the loop alone would only add or overwrite keys.
  out->mutable_metadata()->clear();
  for (const auto& [k, v] : metadata_) (*out->mutable_metadata())[k] = v;
}

const ServiceError* FindServiceError(const Error& err) { return err.As<ServiceError>(); }

ServiceError FromError(const Error& err) {
  if (const ServiceError* se = FindServiceError(err)) return *se;
  if (const GrpcStatus* st = FindGrpcStatus(err)) {
    // Without ErrorInfo the reason and metadata are empty: code 5 then gives 404 with no reason.
    // The domain is not carried over.
    ErrorInfo info = st->info().value_or(ErrorInfo{});
    return ServiceError(HttpCodeFromGrpc(st->code()), std::move(info.reason), st->message(),
                        std::move(info.metadata));
  }
  return ServiceError(500, "", err.Text());
}

bool IsKind(const Error& err, const ServiceError& kind) {
  // Visits each link instead of calling FindServiceError, so that an outer service error of
  // another kind cannot hide a matching one further down.
  for (const Error* e = &err; e != nullptr; e = e->Unwrap()) {
    // The cast gives null for a missing detail as well as for one of another type.
    const auto* se = dynamic_cast<const ServiceError*>(e->Detail());
    if (se != nullptr && se->SameKind(kind)) return true;
  }
  return false;
}

// The two code tables, a row per line so that each reads as the table it is.
// clang-format off
int GrpcCodeFromHttp(int http_code) {
  switch (http_code) {
    case 200: return 0;
    case 400: return 3;
    case 401: return 16;
    case 403: return 7;
    case 404: return 5;
    case 409: return 10;
    case 429: return 8;
    case 499: return 1;
    case 500: return 13;
    case 501: return 12;
    case 503: return 14;
    case 504: return 4;
    default: return 2;
  }
}

// Not the inverse of GrpcCodeFromHttp, since several codes share an HTTP code: 9 gives 400, which
// comes back as 3, and 6 gives 409, which comes back as 10.
int HttpCodeFromGrpc(int grpc_code) {
  switch (grpc_code) {
    case 0: return 200;
    case 1: return 499;
    case 3: case 9: case 11: return 400;
    case 4: return 504;
    case 5: return 404;
    case 6: case 10: return 409;
    case 7: return 403;
    case 8: return 429;
    case 12: return 501;
    case 14: return 503;
    case 16: return 401;
    default: return 500;
  }
}
// clang-format on

}  // namespace ravelin::errors
