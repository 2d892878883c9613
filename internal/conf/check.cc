#include "internal/conf/check.h"

#include <fmt/format.h>

#include <string_view>

namespace ravelin::conf {
namespace {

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
  if (d.seconds() >= 0 && d.nanos() >= 0) return {};
  return Fail(fmt::format("config: {}: {}s is negative (want more than 0s, or 0s for no limit)",
                          key, static_cast<double>(d.seconds()) + d.nanos() / 1e9));
}

Result<void> CheckTLS(std::string_view key, const Server::TLS& tls) {
  if (tls.cert_file().empty()) return Fail(fmt::format("config: {}.cert_file is missing", key));
  if (tls.key_file().empty()) return Fail(fmt::format("config: {}.key_file is missing", key));
  return {};
}

Result<void> CheckHTTP(const Server::HTTP& http) {
  if (auto r = NotNegative("server.http.max_body_bytes", http.max_body_bytes()); !r) return r;
  if (auto r = NotNegative("server.http.read_header_timeout", http.read_header_timeout()); !r) {
    return r;
  }
  if (auto r = NotNegative("server.http.idle_timeout", http.idle_timeout()); !r) return r;
  if (auto r = NotNegative("server.http.max_connections", http.max_connections(), "no limit"); !r) {
    return r;
  }
  if (http.has_tls()) return CheckTLS("server.http.tls", http.tls());
  return {};
}

}  // namespace

Result<void> CheckServer(const Server& server) {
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
  if (grpc.has_tls()) return CheckTLS("server.grpc.tls", grpc.tls());
  return {};
}

}  // namespace ravelin::conf
