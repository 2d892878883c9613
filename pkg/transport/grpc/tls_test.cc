// gRPC over TLS, with certificates made for the test: the PEM checks, a server that serves
// TLS only, and mutual TLS whose verified subject reaches the transport record.

#include "pkg/transport/grpc/tls.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "errors/errors.pb.h"
#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/testutil/test_pki.h"
#include "pkg/transport/grpc/server.h"
#include "pkg/transport/grpc/testing/client.h"
#include "pkg/transport/grpc/testing/running_server.h"

namespace ravelin::transport::grpc {
namespace {

using ::grpc::StatusCode;
using testutil::KeyOf;
using testutil::PemOf;

// Each test gets its own certificates and a server with one method, whose handler stores what the
// transport record says about the caller. The test makes a call and reads the stored values back,
// which shows what a real handler would see.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override { testutil::MakeTestPki(dir_.path()); }

  std::string Read(const std::string& path) const { return fsys::testing::ReadFile(path); }

  // With `mutual` the CA certificate goes in as the client CA, which is what makes Credentials
  // require a client certificate; an empty one leaves clients unasked.
  TLS ServerTls(bool mutual) const {
    return TLS{Read(PemOf(dir_.path(), "server")), Read(KeyOf(dir_.path(), "server")),
               mutual ? Read(PemOf(dir_.path(), "ca")) : ""};
  }

  // Port 0 lets the system pick a free port, which callers learn from host_port(). The handler
  // keeps `this`, so the returned server must be gone before the fixture is; the tests hold it in
  // a local.
  std::unique_ptr<testing::RunningServer> Serve(TLS tls) {
    auto srv = NewServer({Address("127.0.0.1:0"), Pool(std::make_shared<procs::WorkerPool>(1)),
                          Tls(std::move(tls))});
    middleware::Handler who = [this](const Context& ctx, const google::protobuf::Message&,
                                     google::protobuf::Message*) -> Result<void> {
      std::lock_guard lock(mu_);
      seen_ = FromServerContext(ctx)->identity();
      peer_ = std::string(FromServerContext(ctx)->peer());
      return {};
    };
    // Default instances live as long as the program, so the method table can keep bare pointers to
    // them.
    const auto* status = &::errors::Status::default_instance();
    srv->RegisterService(ServiceDesc{
        .name = "test.v1.Who", .methods = {MethodDesc{"Who", status, status, who}}, .streams = {}});
    return std::make_unique<testing::RunningServer>(srv);
  }

  // A call over TLS that trusts the test CA, presenting `client`'s certificate unless empty.
  ::grpc::Status CallWith(testing::RunningServer& run, const std::string& client) const {
    ::grpc::SslCredentialsOptions opts;
    opts.pem_root_certs = Read(PemOf(dir_.path(), "ca"));
    if (!client.empty()) {
      opts.pem_cert_chain = Read(PemOf(dir_.path(), client));
      opts.pem_private_key = Read(KeyOf(dir_.path(), client));
    }
    auto ch = ::grpc::CreateChannel(run.host_port(), ::grpc::SslCredentials(opts));
    ::errors::Status req, reply;
    ::grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    return testing::Call(*ch, "/test.v1.Who/Who", req, &reply, &ctx);
  }

  fsys::testing::TempDir dir_;
  // Guards seen_ and peer_, which the handler writes on a server thread and the test reads on its
  // own.
  std::mutex mu_;
  Identity seen_;
  std::string peer_;
};

TEST_F(TlsTest, PemThatCannotServeIsRefused) {
  const std::string cert = Read(PemOf(dir_.path(), "server"));
  const std::string key = Read(KeyOf(dir_.path(), "server"));
  EXPECT_TRUE(CheckCertificates(cert).has_value());
  EXPECT_TRUE(CheckCertificates(cert + Read(PemOf(dir_.path(), "ca"))).has_value());
  EXPECT_TRUE(CheckKeyPair(cert, key).has_value());
  struct Case {
    std::string what;
    Result<void> got;
    std::string want;
  };
  // The texts are compared whole, so rewording a message in the checks means changing it here.
  // Half of the certificate's text keeps its beginning but loses its end, which makes the broken
  // block.
  const Case cases[] = {
      {"no certificate", CheckCertificates(""), "no PEM certificate in it"},
      {"a key for a certificate", CheckCertificates(key), "no PEM certificate in it"},
      {"a broken block", CheckCertificates(cert.substr(0, cert.size() / 2)),
       "a PEM block that is not a certificate"},
      {"a certificate for a key", CheckKeyPair(cert, cert),
       "no PEM private key in it (or one with a passphrase)"},
      {"another certificate's key", CheckKeyPair(cert, Read(KeyOf(dir_.path(), "client"))),
       "not the key of the certificate"},
  };
  for (const Case& c : cases) {
    // A success holds no error to read, so this has to stop the test before the next line.
    ASSERT_FALSE(c.got.has_value()) << c.what;
    EXPECT_EQ(c.got.error().Text(), c.want) << c.what;
  }
}

TEST_F(TlsTest, ATlsServerServesTlsOnly) {
  auto run = Serve(ServerTls(false));
  ::grpc::Status st = CallWith(*run, "");
  EXPECT_TRUE(st.ok()) << st.error_message();
  {
    // Scoped so that the lock is released before the next call: a handler reached by it would wait
    // for the mutex.
    std::lock_guard lock(mu_);
    EXPECT_TRUE(peer_.starts_with("127.0.0.1:")) << peer_;
    EXPECT_EQ(seen_.certificate_subject, "");
  }
  // Plain text gets nothing served.
  ::errors::Status req, reply;
  ::grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  EXPECT_EQ(testing::Call(run->channel(), "/test.v1.Who/Who", req, &reply, &ctx).error_code(),
            StatusCode::UNAVAILABLE);
}

TEST_F(TlsTest, MutualTlsAdmitsOnlyClientsOfItsCaAndNamesThem) {
  auto run = Serve(ServerTls(true));
  ::grpc::Status st = CallWith(*run, "client");
  ASSERT_TRUE(st.ok()) << st.error_message();
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(seen_.certificate_subject, "CN=orchestrator,O=ravelin-test");
    EXPECT_TRUE(peer_.starts_with("127.0.0.1:")) << peer_;
  }
  // The empty name presents no certificate, the others one the server must reject. The connection
  // fails before any method runs, so the client sees UNAVAILABLE and not a status from the
  // handler.
  for (const char* client : {"", "stranger", "expired"}) {
    EXPECT_EQ(CallWith(*run, client).error_code(), StatusCode::UNAVAILABLE) << client;
  }
}

}  // namespace
}  // namespace ravelin::transport::grpc
