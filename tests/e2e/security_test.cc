// The keys that decide who may talk to the agent, seen from outside: a start with a value
// they refuse, or with a file they name that cannot be used, ends with status 2 and a line
// that names the key; with them, real clients (curl, Python's grpcio over TLS with
// certificates made by openssl) are served or refused, tokens rotate while the agent runs,
// floods of wrong tokens write a bounded number of lines, and no token is ever logged.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/testutil/test_pki.h"
#include "pkg/testutil/write_mode.h"
#include "tests/e2e/harness.h"

namespace ravelin::e2e {
namespace {

class SecurityTest : public ::testing::Test {
 protected:
  // conf/config.yaml with both servers on ports the kernel picks and `grpc` and `server`
  // added to the sections server.grpc and server, each line indented for its place.
  std::string WriteConfig(const std::string& grpc, const std::string& server = "") {
    scratch_.Write("conf/config.yaml",
                   "server:\n"
                   "  http:\n"
                   "    enable: true\n"
                   "    addr: 127.0.0.1:0\n"
                   "  grpc:\n"
                   "    addr: 127.0.0.1:0\n" +
                       grpc + server);
    return scratch_.Path("conf");
  }

  // server.grpc.tls naming `cert`, `key` and, unless empty, `ca`.
  static std::string Tls(const std::string& cert, const std::string& key,
                         const std::string& ca = "") {
    std::string yaml = "    tls:\n      cert_file: " + cert + "\n      key_file: " + key + "\n";
    if (!ca.empty()) yaml += "      client_ca_file: " + ca + "\n";
    return yaml;
  }

  // server.auth naming `path`.
  static std::string TokenFile(const std::string& path) {
    return "  auth:\n    token_file: " + path + "\n";
  }

  Scratch scratch_;
};

TEST_F(SecurityTest, BadValuesEndTheStartWithTwo) {
  struct Case {
    std::string grpc, server;
    std::string says;  // the last line
  };
  const Case cases[] = {
      {"    max_recv_msg_size: -1\n", "",
       "config: server.grpc.max_recv_msg_size: -1 is negative (want 1 to 2147483647, or 0 for "
       "the library's 4194304 bytes)"},
      {"    max_recv_msg_size: 2147483648\n", "", "config: server.grpc.max_recv_msg_size: "},
      {"    max_concurrent_streams: many\n", "", "config: server.grpc.max_concurrent_streams: "},
      {"    max_concurrent_streams: -2\n", "",
       "config: server.grpc.max_concurrent_streams: -2 is negative (want 1 to 2147483647, or 0 "
       "for no limit)"},
      {"    max_metadata_size: -16384\n", "",
       "config: server.grpc.max_metadata_size: -16384 is negative (want 1 to 2147483647, or 0 "
       "for the library's 8192 bytes)"},
      {"    compression: off\n", "", "config: server.grpc.compression: "},
      {"    tls:\n      key_file: /k.pem\n", "", "config: server.grpc.tls.cert_file is missing"},
      {"    tls:\n      cert_file: /c.pem\n", "", "config: server.grpc.tls.key_file is missing"},
      {"    tls: yes\n", "", "config: server.grpc.tls: "},
      {"", "  auth:\n    token_file: [a]\n", "config: server.auth.token_file: "},
  };
  for (const Case& c : cases) {
    auto agent = Agent::Start({"-conf", WriteConfig(c.grpc, c.server)}, scratch_.systemctl());
    EXPECT_EQ(agent->Wait().code, 2) << c.grpc << c.server;
    std::vector<Line> lines = agent->Lines();
    ASSERT_FALSE(lines.empty()) << c.grpc << c.server;
    EXPECT_TRUE(lines.back().text.starts_with(c.says)) << c.grpc << c.server << agent->Output();
  }
}

TEST_F(SecurityTest, ATokenFileThatCannotBeUsedEndsTheStartWithTwo) {
  testutil::WriteMode(scratch_.Path("open"), "s3cret\n", 0644);
  testutil::WriteMode(scratch_.Path("group-writable"), "s3cret\n", 0660);
  testutil::WriteMode(scratch_.Path("empty"), "# none yet\n", 0600);
  testutil::WriteMode(scratch_.Path("blank"), "s3cret token\n", 0600);
  struct Case {
    std::string file, says;
  };
  const Case cases[] = {
      {"missing", "config: server.auth.token_file: open " + scratch_.Path("missing") +
                      ": no such file or directory"},
      {"open", "config: server.auth.token_file: " + scratch_.Path("open") +
                   ": other users may read or write it (mode 0644); chmod o-rw " +
                   scratch_.Path("open")},
      {"group-writable", "config: server.auth.token_file: " + scratch_.Path("group-writable") +
                             ": its group may write it (mode 0660); chmod g-w " +
                             scratch_.Path("group-writable")},
      {"empty", "config: server.auth.token_file: " + scratch_.Path("empty") + ": no token in it"},
      {"blank", "config: server.auth.token_file: " + scratch_.Path("blank") +
                    ": line 1: not a bearer token (letters, digits and -._~+/ only, then = "
                    "padding)"},
      {"conf", "config: server.auth.token_file: " + scratch_.Path("conf") + ": not a regular file"},
  };
  for (const Case& c : cases) {
    auto agent = Agent::Start({"-conf", WriteConfig("", TokenFile(scratch_.Path(c.file)))},
                              scratch_.systemctl());
    EXPECT_EQ(agent->Wait().code, 2) << c.file;
    std::vector<Line> lines = agent->Lines();
    ASSERT_FALSE(lines.empty()) << c.file;
    EXPECT_EQ(lines.back().text, c.says) << agent->Output();
    EXPECT_EQ(agent->Output().find("s3cret"), std::string::npos) << agent->Output();
    // Nothing was made: the data layer was never opened.
    EXPECT_EQ(agent->Output().find("closing the data resources"), std::string::npos);
  }
}

TEST_F(SecurityTest, WithATokenFileTheApiNeedsATokenAndTheProbeDoesNot) {
  const std::string token = "pkT0ken-of-the-e2e-test";
  const std::string tokens = testutil::WriteMode(scratch_.Path("tokens"), token + "\n", 0600);
  auto agent = Agent::Start({"-conf", WriteConfig("", TokenFile(tokens))}, scratch_.systemctl());
  ASSERT_TRUE(agent->WaitListening()) << agent->Output();
  HttpReply refused = Curl("GET", agent->HttpUrl("/ipvs/clusters"));
  EXPECT_EQ(refused.status, 401) << Describe(refused);
  EXPECT_EQ(refused.headers["www-authenticate"], "Bearer");
  EXPECT_EQ(refused.body,
            R"({"code":401,"reason":"UNAUTHENTICATED","message":"missing bearer token: send )"
            R"(\"Authorization: Bearer TOKEN\"","metadata":{}})");
  HttpReply accepted =
      Curl("GET", agent->HttpUrl("/ipvs/clusters"), "", {"Authorization: Bearer " + token});
  EXPECT_EQ(accepted.status, 200) << Describe(accepted);
  EXPECT_EQ(Curl("GET", agent->HttpUrl("/healthz")).error, "");
  EXPECT_NE(Curl("GET", agent->HttpUrl("/healthz")).status, 401);
  EXPECT_EQ(Curl("GET", agent->HttpUrl("/nosuch")).status, 404);
  ASSERT_TRUE(agent->Signal(SIGTERM));
  EXPECT_EQ(agent->Wait().code, 0) << agent->Output();
  EXPECT_EQ(agent->Output().find(token), std::string::npos);
}

TEST_F(SecurityTest, TlsFilesThatCannotBeUsedEndTheStartWithTwo) {
  const std::string pki = scratch_.Path("pki");
  std::filesystem::create_directories(pki);
  testutil::MakeTestPki(pki);
  const std::string cert = testutil::PemOf(pki, "server"), key = testutil::KeyOf(pki, "server");
  const std::string open_key = scratch_.Path("open.key");
  std::filesystem::copy_file(key, open_key);
  ASSERT_EQ(::chmod(open_key.c_str(), 0644), 0);
  const std::string cert_as_key = scratch_.Path("cert-as.key");
  std::filesystem::copy_file(cert, cert_as_key);
  ASSERT_EQ(::chmod(cert_as_key.c_str(), 0600), 0);
  struct Case {
    std::string tls, says;
  };
  const Case cases[] = {
      {Tls(scratch_.Path("none.pem"), key), "config: server.grpc.tls.cert_file: open " +
                                                scratch_.Path("none.pem") +
                                                ": no such file or directory"},
      {Tls(key, key), "config: server.grpc.tls.cert_file: " + key + ": no PEM certificate in it"},
      {Tls(cert, open_key), "config: server.grpc.tls.key_file: " + open_key +
                                ": other users may read or write it (mode 0644); chmod o-rw " +
                                open_key},
      {Tls(cert, testutil::KeyOf(pki, "client")),
       "config: server.grpc.tls.key_file: " + testutil::KeyOf(pki, "client") +
           ": not the key of the certificate"},
      {Tls(cert, cert_as_key), "config: server.grpc.tls.key_file: " + cert_as_key +
                                   ": no PEM private key in it (or one with a passphrase)"},
      {Tls(cert, key, scratch_.Path("none.pem")), "config: server.grpc.tls.client_ca_file: open " +
                                                      scratch_.Path("none.pem") +
                                                      ": no such file or directory"},
  };
  for (const Case& c : cases) {
    auto agent = Agent::Start({"-conf", WriteConfig(c.tls)}, scratch_.systemctl());
    EXPECT_EQ(agent->Wait().code, 2) << c.tls;
    std::vector<Line> lines = agent->Lines();
    ASSERT_FALSE(lines.empty()) << c.tls;
    EXPECT_EQ(lines.back().text, c.says) << agent->Output();
    EXPECT_EQ(agent->Output().find("PRIVATE KEY"), std::string::npos) << agent->Output();
    EXPECT_EQ(agent->Output().find("closing the data resources"), std::string::npos);
  }
}

// How many log messages begin with `prefix`.
size_t Counted(const std::vector<std::string>& msgs, std::string_view prefix) {
  return std::count_if(msgs.begin(), msgs.end(),
                       [&](const std::string& m) { return m.starts_with(prefix); });
}

TEST_F(SecurityTest, RealClientsOverMutualTlsAndTokens) {
  const std::string pki = scratch_.Path("pki");
  std::filesystem::create_directories(pki);
  testutil::MakeTestPki(pki);
  const std::string token = "Rk9S-the-orchestrator-only.token~1";
  scratch_.Write("token", token);
  const std::string tokens =
      testutil::WriteMode(scratch_.Path("tokens"), "# the orchestrator\n" + token + "\n", 0600);
  auto agent = Agent::Start(
      {"-conf", WriteConfig(Tls(testutil::PemOf(pki, "server"), testutil::KeyOf(pki, "server"),
                                testutil::PemOf(pki, "ca")),
                            TokenFile(tokens))},
      scratch_.systemctl());
  ASSERT_TRUE(agent->WaitListening()) << agent->Output();

  // HTTP, with curl: the same tokens.
  struct Case {
    std::vector<std::string> headers;
    int status;
  };
  const Case cases[] = {
      {{}, 401},
      {{"Authorization: Bearer wrong"}, 401},
      {{"Authorization: Basic b3JjaGVzdHJhdG9yOnBhc3M="}, 401},
      {{"Authorization: Bearer " + token + " x"}, 401},
      {{"Authorization: Bearer " + token}, 200},
      {{"authorization: bearer " + token}, 200},
  };
  for (const Case& c : cases) {
    HttpReply r = Curl("GET", agent->HttpUrl("/ipvs/clusters"), "", c.headers);
    EXPECT_EQ(r.status, c.status) << (c.headers.empty() ? "" : c.headers[0]) << Describe(r);
    if (c.status == 401) {
      EXPECT_EQ(r.headers["www-authenticate"], "Bearer");
    }
  }
  HttpReply created = Curl("POST", agent->HttpUrl("/ipvs/cluster"), "{not json");
  EXPECT_EQ(created.status, 401) << Describe(created);
  EXPECT_NE(Curl("GET", agent->HttpUrl("/healthz")).status, 401);

  // gRPC, with grpcio: TLS, client certificates, tokens, and floods of wrong tokens.
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(RunGrpcSuite(*agent, scratch_, "SecureTest"), std::nullopt) << agent->Output();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began)
          .count() +
      2;
  EXPECT_TRUE(
      Curl("GET", agent->HttpUrl("/helloworld/after"), "", {"Authorization: Bearer " + token})
          .status == 200);
  ASSERT_TRUE(agent->Signal(SIGTERM));
  EXPECT_EQ(agent->Wait().code, 0) << agent->Output();

  // Twenty thousand refusals and a dozen refused handshakes: a line a second per reason.
  const std::vector<std::string> msgs = agent->Messages();
  const size_t reasons = 5;
  for (std::string_view prefix : {"[gRPC] refused ", "[HTTP] refused "}) {
    EXPECT_GE(Counted(msgs, prefix), 1u) << prefix;
    EXPECT_LE(Counted(msgs, prefix), static_cast<size_t>(seconds) * reasons) << prefix;
  }
  EXPECT_LE(Counted(msgs, "[gRPC] Handshake failed"), static_cast<size_t>(seconds) * 2);
  EXPECT_TRUE(std::any_of(msgs.begin(), msgs.end(), [](const std::string& m) {
    return m.find("more for this reason since the last line") != std::string::npos;
  }));
  const std::string out = agent->Output();
  for (const std::string& secret :
       {token, std::string("wrong-grpc-"), std::string("wrong-http-")}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(out.find(token.substr(0, 12)), std::string::npos);
}

TEST_F(SecurityTest, TokensRotateWithoutARestart) {
  const std::string first = "first-token-0123456789", second = "second-token-9876543210";
  const std::string tokens = testutil::WriteMode(scratch_.Path("tokens"), first + "\n", 0600);
  auto agent = Agent::Start({"-conf", WriteConfig("", TokenFile(tokens))}, scratch_.systemctl());
  ASSERT_TRUE(agent->WaitListening()) << agent->Output();
  auto status = [&](const std::string& token) {
    return Curl("GET", agent->HttpUrl("/ipvs/clusters"), "", {"Authorization: Bearer " + token})
        .status;
  };
  EXPECT_EQ(status(first), 200);
  EXPECT_EQ(status(second), 401);
  // Rotated as the manual page says: a new file renamed over the old one.
  testutil::WriteMode(scratch_.Path("tokens.new"), second + "\n", 0600);
  ASSERT_EQ(::rename(scratch_.Path("tokens.new").c_str(), tokens.c_str()), 0);
  ASSERT_TRUE(agent->WaitForMessage("token file " + tokens + " read again: 1 tokens"))
      << agent->Output();
  EXPECT_EQ(status(second), 200);
  EXPECT_EQ(status(first), 401);
  // A change that cannot be used keeps what was read before.
  ASSERT_EQ(::chmod(tokens.c_str(), 0644), 0);
  ASSERT_TRUE(agent->WaitFor([](const Line& l) {
    return l.msg.starts_with("token file not read again, the 1 tokens read before stay: ");
  })) << agent->Output();
  EXPECT_EQ(status(second), 200);
  ASSERT_TRUE(agent->Signal(SIGTERM));
  EXPECT_EQ(agent->Wait().code, 0) << agent->Output();
  for (const std::string& secret : {first, second}) {
    EXPECT_EQ(agent->Output().find(secret), std::string::npos) << secret;
  }
}

TEST_F(SecurityTest, TheConfiguredMessageLimitHolds) {
  auto agent =
      Agent::Start({"-conf", WriteConfig("    max_recv_msg_size: 1024\n")}, scratch_.systemctl());
  ASSERT_TRUE(agent->WaitListening()) << agent->Output();
  EXPECT_EQ(RunGrpcSuite(*agent, scratch_, "MessageLimitTest"), std::nullopt);
}

TEST_F(SecurityTest, TheHeaderBlockLimitAndNoCompressionHold) {
  auto agent =
      Agent::Start({"-conf", WriteConfig("    max_metadata_size: 16384\n    compression: false\n")},
                   scratch_.systemctl());
  ASSERT_TRUE(agent->WaitListening()) << agent->Output();
  EXPECT_EQ(RunGrpcSuite(*agent, scratch_, "LibrarySettingsTest"), std::nullopt);
}

}  // namespace
}  // namespace ravelin::e2e
