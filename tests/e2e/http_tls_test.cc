// TLS on the HTTP port, seen from outside with curl and openssl over certificates the test
// makes: the keys refused at the start, TLS 1.2 and 1.3 served and nothing older, nothing
// served to plain text or garbage, a client that never says hello let go, and with mutual
// TLS only clients of the CA admitted, named by their certificate, and still asked for a
// token when there is a token file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "pkg/digest/sha256.h"
#include "pkg/testutil/test_pki.h"
#include "pkg/testutil/write_mode.h"
#include "pkg/transport/http/testing/raw_client.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/worked_example.h"

namespace ravelin::e2e {
namespace {

using testutil::KeyOf;
using testutil::PemOf;
using transport::http::testing::RawConn;

// Every test gets certificates of its own in a scratch directory, puts a YAML configuration
// together from text fragments and runs a real agent on it. Tls and ServerTls make the fragment
// that WriteConfig places under server.http, while Trusting and Url make the matching arguments
// for curl. The kernel picks the port, so tests that connect wait for WaitListening before they
// build a URL. Where a test reads the log for a certain line, it first stops the agent with
// SIGTERM and waits for its end.
class HttpTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pki_ = scratch_.Path("pki");
    std::filesystem::create_directories(pki_);
    testutil::MakeTestPki(pki_);
  }

  // conf/config.yaml with both servers on ports the kernel picks, `http` added to
  // server.http and `rest` after the server section.
  std::string WriteConfig(const std::string& http, const std::string& rest = "") {
    // The fragments are pasted in as they are, so each must bring its own indentation and final
    // newline. `http` needs four spaces to sit beside `addr`; `rest` stays within the server
    // section when indented by two spaces and opens a section of its own at column zero.
    scratch_.Write("conf/config.yaml",
                   "server:\n"
                   "  http:\n"
                   "    enable: true\n"
                   "    addr: 127.0.0.1:0\n"
                   "    timeout: 30s\n" +
                       http +
                       "  grpc:\n"
                       "    addr: 127.0.0.1:0\n" +
                       rest);
    // The agent's -conf takes the directory, not the file.
    return scratch_.Path("conf");
  }

  // server.http.tls naming `cert`, `key` and, unless empty, `ca`.
  static std::string Tls(const std::string& cert, const std::string& key,
                         const std::string& ca = "") {
    std::string yaml = "    tls:\n      cert_file: " + cert + "\n      key_file: " + key + "\n";
    // Without a CA the key is left out rather than written with an empty value, so plain and
    // mutual TLS differ by this one line.
    if (!ca.empty()) yaml += "      client_ca_file: " + ca + "\n";
    return yaml;
  }

  // The test's server certificate, and with `mutual` its CA for clients.
  std::string ServerTls(bool mutual) const {
    return Tls(PemOf(pki_, "server"), KeyOf(pki_, "server"), mutual ? PemOf(pki_, "ca") : "");
  }

  // curl's arguments that trust the test CA and present `client`'s certificate unless empty.
  std::vector<std::string> Trusting(const std::string& client = "") const {
    std::vector<std::string> args = {"--cacert", PemOf(pki_, "ca")};
    // With no name curl offers no certificate, which is how the mutual TLS test gets its client
    // without one.
    if (!client.empty()) {
      args.insert(args.end(), {"--cert", PemOf(pki_, client), "--key", KeyOf(pki_, client)});
    }
    return args;
  }

  static std::string Url(const Agent& agent, const std::string& path) {
    // The host is an address, so curl accepts the server only if its certificate is valid for
    // 127.0.0.1.
    return "https://127.0.0.1:" + std::to_string(agent.http_port()) + path;
  }

  // Agents are locals of the test bodies and so are destroyed before this member, whose directory
  // holds their configuration and keys.
  Scratch scratch_;
  std::string pki_;
};

// Each case runs an agent of its own and compares the last line of its output with the whole
// message, so the key and the file named in it are checked too.
TEST_F(HttpTlsTest, FilesThatCannotBeUsedEndTheStartWithTwo) {
  const std::string cert = PemOf(pki_, "server"), key = KeyOf(pki_, "server");
  const std::string open_key = scratch_.Path("open.key");
  std::filesystem::copy_file(key, open_key);
  // Set outright, so that the mode depends neither on the copied file nor on the umask. 0644 lets
  // others read the key, and the message expected below quotes it.
  ASSERT_EQ(::chmod(open_key.c_str(), 0644), 0);
  // No writer ever comes: read, it would hold the start for good.
  const std::string fifo = scratch_.Path("fifo.pem");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string http, says;
  };
  // The key file given as the certificate is PEM but holds no certificate, and the client's key is
  // a good key that belongs to another certificate: both files can be read, and the fault lies in
  // what they contain.
  const Case cases[] = {
      {"    tls:\n      key_file: /k.pem\n", "config: server.http.tls.cert_file is missing"},
      {"    tls:\n      cert_file: /c.pem\n", "config: server.http.tls.key_file is missing"},
      {Tls(key, key), "config: server.http.tls.cert_file: " + key + ": no PEM certificate in it"},
      {Tls(cert, open_key), "config: server.http.tls.key_file: " + open_key +
                                ": other users may read or write it (mode 0644); chmod o-rw " +
                                open_key},
      {Tls(cert, KeyOf(pki_, "client")),
       "config: server.http.tls.key_file: " + KeyOf(pki_, "client") +
           ": not the key of the certificate"},
      {Tls(fifo, key), "config: server.http.tls.cert_file: open " + fifo + ": is a named pipe"},
      {Tls(cert, key, fifo), "config: server.http.tls.client_ca_file: open " + fifo +
                                 ": is a named pipe"},
      {Tls(cert, key, scratch_.Path("none.pem")), "config: server.http.tls.client_ca_file: open " +
                                                      scratch_.Path("none.pem") +
                                                      ": no such file or directory"},
  };
  for (const Case& c : cases) {
    auto agent = Agent::Start({"-conf", WriteConfig(c.http)}, scratch_.systemctl());
    EXPECT_EQ(agent->Wait().code, 2) << c.http;
    std::vector<Line> lines = agent->Lines();
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty()) << c.http;
    EXPECT_EQ(lines.back().text, c.says) << agent->Output();
    // One case names the key file as the certificate, so an error that quoted the file's contents
    // would print the key here.
    EXPECT_EQ(agent->Output().find("PRIVATE KEY"), std::string::npos) << agent->Output();
  }
}

TEST_F(HttpTlsTest, ServesTlsOneTwoAndOneThreeAndNothingElse) {
  auto agent = Agent::Start({"-conf", WriteConfig(ServerTls(false))}, scratch_.systemctl());
  ASSERT_TRUE(agent->WaitListening()) << agent->Output();
  struct Case {
    std::string name;
    std::vector<std::string> versions;
    bool served;
  };
  // In curl --tlsv1.2 sets only the lowest version, so --tls-max is needed to hold the client to
  // exactly 1.2. For 1.3 the floor is enough.
  const Case cases[] = {
      {"any", {}, true},
      {"1.2", {"--tlsv1.2", "--tls-max", "1.2"}, true},
      {"1.3", {"--tlsv1.3"}, true},
      // The client's own floor lowered, so that it does offer 1.1 and the server refuses it.
      {"1.1", {"--tlsv1.1", "--tls-max", "1.1", "--ciphers", "DEFAULT@SECLEVEL=0"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = Trusting();
    args.insert(args.end(), c.versions.begin(), c.versions.end());
    HttpReply r = Curl("GET", Url(*agent, "/helloworld/tls"), "", {}, args);
    if (c.served) {
      EXPECT_EQ(r.status, 200) << c.name << Describe(r);
      EXPECT_EQ(r.body, R"({"message":"Hello tls"})") << c.name;
    } else {
      // Status 0 means that no HTTP answer came. The error must also name the protocol version, or
      // an untrusted certificate or a refused connection would pass for the refusal meant here.
      EXPECT_EQ(r.status, 0) << c.name << Describe(r);
      EXPECT_THAT(r.error, ::testing::HasSubstr("protocol version")) << c.name;
    }
  }
  // The same refusal seen by a second client. openssl reports the alert it received, which shows
  // that the server turned 1.1 down and not the client's own library.
  exec::Output s_client = exec::CombinedOutput(
      Context::Background(), "/usr/bin/openssl",
      {"s_client", "-connect", "127.0.0.1:" + std::to_string(agent->http_port()), "-tls1_1",
       "-cipher", "DEFAULT@SECLEVEL=0", "-CAfile", PemOf(pki_, "ca")});
  EXPECT_TRUE(s_client.error.has_value()) << s_client.combined;
  EXPECT_THAT(s_client.combined, ::testing::HasSubstr("alert protocol version"));

  // Plain HTTP and bytes that are no ClientHello: no HTTP answer, the connection closed.
  const std::string not_hellos[] = {
      "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n",
      std::string("\x16\x03\x01\x00\x04garbage that is no handshake\r\n\r\n", 36),
      std::string(300, '\0'),
  };
  for (const std::string& bytes : not_hellos) {
    RawConn c(agent->http_port());
    c.Send(bytes);
    // The bytes need not be empty, since a TLS server may answer with an alert; what is ruled out
    // is an HTTP response.
    const std::string got = c.ReadBytes(1 << 16);
    EXPECT_EQ(got.find("HTTP/"), std::string::npos) << got;
    EXPECT_TRUE(c.Closed());
  }
  EXPECT_EQ(Curl("GET", agent->HttpUrl("/healthz")).status, 0);
  // An empty error shows that the port still serves TLS after the bad connections above.
  EXPECT_EQ(Curl("GET", Url(*agent, "/healthz"), "", {}, Trusting()).error, "");
  ASSERT_TRUE(agent->Signal(SIGTERM));
  EXPECT_EQ(agent->Wait().code, 0) << agent->Output();
  const std::vector<std::string> msgs = agent->Messages();
  // Only the start of the line is compared, since the client's port after the colon differs from
  // one connection to the next.
  EXPECT_TRUE(std::any_of(msgs.begin(), msgs.end(), [](const std::string& m) {
    return m.starts_with("[HTTP] TLS handshake with 127.0.0.1:");
  })) << agent->Output();
}

TEST_F(HttpTlsTest, AClientThatNeverSaysHelloIsLetGo) {
  // With a limit on heads the handshake counts against it; without, it has ten seconds.
  for (const std::string limit : {"    read_header_timeout: 1s\n", ""}) {
    // `limit` goes ahead of the tls block at the same indentation, as both are keys of
    // server.http.
    auto agent =
        Agent::Start({"-conf", WriteConfig(limit + ServerTls(false))}, scratch_.systemctl());
    ASSERT_TRUE(agent->WaitListening()) << agent->Output();
    RawConn silent(agent->http_port());
    // The client sends no byte, so it is the agent's own limit that must end the connection; in
    // the second round this line waits for the ten seconds.
    EXPECT_TRUE(silent.Closed()) << limit;
    EXPECT_EQ(Curl("GET", Url(*agent, "/healthz"), "", {}, Trusting()).error, "");
    ASSERT_TRUE(agent->Signal(SIGTERM));
    EXPECT_EQ(agent->Wait().code, 0) << agent->Output();
  }
}

TEST_F(HttpTlsTest, MutualTlsAdmitsClientsOfItsCaNamesThemAndStillAsksForTheToken) {
  const std::string token = "mTLS-and-a-token.0123";
  // The newline ends the line in the file and is no part of the token: the header and the digest
  // below are made from `token` without it.
  const std::string tokens = testutil::WriteMode(scratch_.Path("tokens"), token + "\n", 0600);
  auto agent =
      Agent::Start({"-conf", WriteConfig(ServerTls(true), "  auth:\n    token_file: " + tokens +
                                                              "\n"
                                                              "data:\n  ldirectord:\n"
                                                              "    audit: true\n")},
                   scratch_.systemctl());
  ASSERT_TRUE(agent->WaitListening()) << agent->Output();
  const std::string bearer = "Authorization: Bearer " + token;
  struct Case {
    std::string client;
    std::vector<std::string> headers;
    int status;  // 0: the handshake is refused
  };
  // The clients with a foreign, an expired or no certificate all send the right token, so the
  // certificate alone accounts for their refusal. The 401 shows the reverse: a good certificate
  // does not replace the token.
  const Case cases[] = {
      {"client", {bearer}, 200}, {"client", {}, 401},      {"", {bearer}, 0},
      {"stranger", {bearer}, 0}, {"expired", {bearer}, 0},
  };
  for (const Case& c : cases) {
    HttpReply r = Curl("GET", Url(*agent, "/ipvs/clusters"), "", c.headers, Trusting(c.client));
    // The number of headers tells the two cases named "client" apart in a failure message.
    EXPECT_EQ(r.status, c.status) << c.client << " " << c.headers.size() << Describe(r);
    if (c.status == 0) {
      EXPECT_NE(r.error, "") << c.client;
    }
  }
  const std::string file = scratch_.Path("ldirectord.cf");
  // A create, because the audit line looked for at the end is written for a change.
  HttpReply created = Curl("POST", Url(*agent, "/ipvs/cluster"), WorkedExampleRequest(file),
                           {bearer, "Content-Type: application/json"}, Trusting("client"));
  EXPECT_EQ(created.status, 200) << Describe(created);
  ASSERT_TRUE(agent->Signal(SIGTERM));
  EXPECT_EQ(agent->Wait().code, 0) << agent->Output();
  const std::vector<std::string> msgs = agent->Messages();
  // The identity joins the certificate's subject with the first 12 hex digits of the token's
  // SHA-256, which tells tokens apart in the log without showing them.
  const std::string who =
      "identity=\"CN=orchestrator,O=ravelin-test token:" + digest::Sha256Hex(token).substr(0, 12) +
      "\"";
  EXPECT_TRUE(std::any_of(msgs.begin(), msgs.end(), [&](const std::string& m) {
    return m.starts_with("Applied ldirectord change") && m.find(who) != std::string::npos;
  })) << agent->Output();
  // Searched in the whole output, not just in the audit line.
  EXPECT_EQ(agent->Output().find(token), std::string::npos);
}

}  // namespace
}  // namespace ravelin::e2e
