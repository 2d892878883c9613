#include "pkg/transport/grpc/status.h"

#include <fmt/format.h>

#include <map>
#include <string>

#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"
#include "pkg/context/context.h"
#include "pkg/errors/service_error.h"
#include "pkg/errors/status.h"

namespace ravelin::transport::grpc {
namespace {

// The status with a google.rpc.Status in its details, which gRPC sends as
// "grpc-status-details-bin".
::grpc::Status WithErrorInfo(int code, const std::string& message, const std::string& reason,
                             const std::string& domain,
                             const std::map<std::string, std::string>& metadata) {
  google::rpc::ErrorInfo info;
  info.set_reason(reason);
  info.set_domain(domain);
  for (const auto& [k, v] : metadata) (*info.mutable_metadata())[k] = v;
  google::rpc::Status st;
  // Code and message are repeated inside the details, so a reader such as ErrorInfoOf can check
  // that both layers agree.
  st.set_code(code);
  st.set_message(message);
  st.add_details()->PackFrom(info);
  return ::grpc::Status(static_cast<::grpc::StatusCode>(code), message, st.SerializeAsString());
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<std::string> EdgeBlankSafeText(std::string_view text) {
  if (text.empty() || (!Blank(text.front()) && !Blank(text.back()))) return std::nullopt;
  const size_t first = text.find_first_not_of(" \t");
  const size_t last = text.find_last_not_of(" \t");
  std::string out;
  out.reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool edge = first == std::string_view::npos || i < first || i > last;
    if (edge || c < 0x20 || c > 0x7e || c == '%') {
      fmt::format_to(std::back_inserter(out), "%{:02X}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

::grpc::Status ToStatus(const Error& err) {
  if (const errors::ServiceError* se = errors::FindServiceError(err)) {
    return WithErrorInfo(errors::GrpcCodeFromHttp(se->code()), se->message(), se->reason(), "",
                         se->metadata());
  }
  if (const errors::GrpcStatus* st = errors::FindGrpcStatus(err)) {
    if (!st->info())
      return ::grpc::Status(static_cast<::grpc::StatusCode>(st->code()), st->message());
    return WithErrorInfo(st->code(), st->message(), st->info()->reason, st->info()->domain,
                         st->info()->metadata);
  }
  // Only an error that is the context's own end, or wraps it, says the call ran out of time;
  // one made from it (a cluster operation whose lock wait ended) failed for that reason and is
  // answered as unknown.
  if (err.IsOrWraps(ErrDeadlineExceeded()))
    return ::grpc::Status(::grpc::StatusCode::DEADLINE_EXCEEDED, err.Text());
  if (err.IsOrWraps(ErrCanceled()))
    return ::grpc::Status(::grpc::StatusCode::CANCELLED, err.Text());
  return ::grpc::Status(::grpc::StatusCode::UNKNOWN, err.Text());
}

}  // namespace ravelin::transport::grpc
