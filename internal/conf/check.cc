/*
 * Refuses configuration values that the schema's types admit but the rules here do not, and names
 * the key in the message. CheckServer goes through the HTTP keys and then the gRPC keys, with the
 * TLS section last in each; the first fault is returned and later keys are not examined. Numbers
 * and durations go through the NotNegative overloads, chosen by the type of the value.
 */
#include "internal/conf/check.h"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "pkg/transport/http/path.h"

namespace ravelin::conf {
namespace {

// 0 passes because it has a meaning of its own, which the caller words in `zero_means` for the
// message.
Result<void> NotNegative(std::string_view key, int32_t value, std::string_view zero_means) {
  if (value >= 0) return {};
  return Fail(fmt::format("config: {}: {} is negative (want 1 to 2147483647, or 0 for {})", key,
                          value, zero_means));
}

Result<void> NotNegative(std::string_view key, int64_t value) {
  if (value >= 0) return {};
  return Fail(fmt::format(
      "config: {}: {} is negative (want 1 to 9223372036854775807, or 0 for no limit)", key, value));
}

// A duration is negative when either part is: the schema gives both parts the same sign.
Result<void> NotNegative(std::string_view key, const google::protobuf::Duration& d) {
  // The seconds alone would miss -0.5s, which is stored as 0 seconds and -500000000 nanos.
  if (d.seconds() >= 0 && d.nanos() >= 0) return {};
  return Fail(fmt::format("config: {}: {}s is negative (want more than 0s, or 0s for no limit)",
                          key, static_cast<double>(d.seconds()) + d.nanos() / 1e9));
}

// Why `path` cannot be a route of its own: it must be a clean absolute path of plain
// characters, which a request names exactly as written. Empty when it can.
std::string_view PathFault(std::string_view path) {
  if (!path.starts_with('/')) return "does not begin with \"/\"";
  for (char c : path) {
    // Plain char may be signed, which would make bytes from 0x80 up negative; as unsigned values
    // they are caught by the upper bound.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return "holds a blank, a control or a non-ASCII character";
    if (c == '?' || c == '#' || c == '%' || c == '{' || c == '}') {
      return "holds one of ? # % { }, which a route cannot match as written";
    }
  }
  if (!transport::http::IsClean(path)) return "is not clean (an empty, \".\" or \"..\" segment)";
  return {};
}

Result<void> CheckMetricsPath(const std::string& path) {
  if (path.empty()) return {};
  if (std::string_view fault = PathFault(path); !fault.empty()) {
    return Fail(fmt::format("config: server.http.metrics_path: {:?} {}", path, fault));
  }
  return {};
}

// A client CA is not asked for, so a section with just a certificate and a key passes.
Result<void> CheckTLS(std::string_view key, const Server::TLS& tls) {
  if (tls.cert_file().empty()) return Fail(fmt::format("config: {}.cert_file is missing", key));
  if (tls.key_file().empty()) return Fail(fmt::format("config: {}.key_file is missing", key));
  return {};
}

Result<void> CheckHTTP(const Server::HTTP& http) {
  if (auto r = CheckMetricsPath(http.metrics_path()); !r) return r;
  if (auto r = NotNegative("server.http.max_body_bytes", http.max_body_bytes()); !r) return r;
  if (auto r = NotNegative("server.http.read_header_timeout", http.read_header_timeout()); !r) {
    return r;
  }
  if (auto r = NotNegative("server.http.idle_timeout", http.idle_timeout()); !r) return r;
  if (auto r = NotNegative("server.http.max_connections", http.max_connections(), "no limit"); !r) {
    return r;
  }
  // Presence counts, not content: an empty TLS section is present and fails for its missing
  // certificate.
  if (http.has_tls()) return CheckTLS("server.http.tls", http.tls());
  return {};
}

}  // namespace

Result<void> CheckServer(const Server& server) {
  // An unset section reads as protobuf's default message, whose zeros and empty strings pass.
  if (auto r = CheckHTTP(server.http()); !r) return r;
  const Server::GRPC& grpc = server.grpc();
  if (auto r = NotNegative("server.grpc.max_recv_msg_size", grpc.max_recv_msg_size(),
                           "the library's 4194304 bytes");
      !r) {
    return r;
  }
  if (auto r = NotNegative("server.grpc.max_concurrent_streams", grpc.max_concurrent_streams(),
                           "no limit");
      !r) {
    return r;
  }
  if (auto r = NotNegative("server.grpc.max_metadata_size", grpc.max_metadata_size(),
                           "the library's 8192 bytes");
      !r) {
    return r;
  }
  if (grpc.has_tls()) return CheckTLS("server.grpc.tls", grpc.tls());
  return {};
}

Result<void> CheckData(const Data& data) {
  const std::string& dir = data.state_dir();
  if (dir.empty()) return {};
  // Relative to a daemon's working directory it would be nowhere an operator looks.
  if (!dir.starts_with('/')) {
    return Fail(fmt::format("config: data.state_dir: {:?} is not an absolute path", dir));
  }
  // Searches the full length of the string. C file functions would end the path at the NUL and so
  // use a different directory from the one configured.
  if (dir.find('\0') != std::string::npos) {
    return Fail("config: data.state_dir: the path holds a NUL byte");
  }
  return {};
}

}  // namespace ravelin::conf
