#include "internal/server/tls.h"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include <cerrno>

#include "pkg/fsys/errno_text.h"
#include "pkg/fsys/file_system.h"
#include "pkg/fsys/read_private_file.h"
#include "pkg/fsys/read_regular_file.h"

namespace ravelin::server {
namespace {

// A key, or a chain of certificates, of some kilobytes at most; a bigger file is neither.
constexpr size_t kMaxKeyBytes = 1 << 20;
constexpr size_t kMaxCertificateBytes = 1 << 20;

Error KeyError(std::string_view key, const std::string& path, const Error& err) {
  // The read errors name the path already.
  if (err.Text().find(path) != std::string::npos) {
    return Error(fmt::format("config: {}: {}", key, err.Text()));
  }
  return Error(fmt::format("config: {}: {}: {}", key, path, err.Text()));
}

// A regular file only: a FIFO named by mistake would hold the start waiting for a writer.
Result<std::string> ReadCertificates(std::string_view key, const std::string& path) {
  fsys::OSFileSystem fs;
  Result<std::optional<std::string>> pem = fsys::ReadRegularFile(fs, path, kMaxCertificateBytes);
  if (!pem) return Fail(KeyError(key, path, pem.error()));
  if (!*pem) return Fail(KeyError(key, path, fsys::PathError("open", path, ENOENT)));
  if (auto ok = transport::CheckCertificates(**pem); !ok) {
    return Fail(KeyError(key, path, ok.error()));
  }
  return std::move(**pem);
}

// The files of the section `section` ("server.grpc.tls").
Result<transport::TLS> ReadTLS(std::string_view section, const conf::Server::TLS& files) {
  const std::string cert_key = fmt::format("{}.cert_file", section);
  const std::string key_key = fmt::format("{}.key_file", section);
  transport::TLS tls;
  auto cert = ReadCertificates(cert_key, files.cert_file());
  if (!cert) return Fail(cert.error());
  tls.cert_chain = std::move(*cert);
  auto key = fsys::ReadPrivateFile(files.key_file(), kMaxKeyBytes);
  if (!key) return Fail(KeyError(key_key, files.key_file(), key.error()));
  if (auto ok = transport::CheckKeyPair(tls.cert_chain, *key); !ok) {
    return Fail(KeyError(key_key, files.key_file(), ok.error()));
  }
  tls.private_key = std::move(*key);
  if (!files.client_ca_file().empty()) {
    auto ca = ReadCertificates(fmt::format("{}.client_ca_file", section), files.client_ca_file());
    if (!ca) return Fail(ca.error());
    tls.client_ca = std::move(*ca);
  }
  return tls;
}

}  // namespace

Result<std::optional<transport::TLS>> ReadGRPCTLS(const conf::Server& c) {
  if (!c.grpc().has_tls()) return std::nullopt;
  return ReadTLS("server.grpc.tls", c.grpc().tls());
}

Result<std::optional<transport::TLS>> ReadHTTPTLS(const conf::Server& c) {
  if (!c.http().has_tls()) return std::nullopt;
  return ReadTLS("server.http.tls", c.http().tls());
}

}  // namespace ravelin::server
