// The limits of the HTTP port, seen from outside: a negative value ends the start with status
// 2 and a line naming the key; a body over max_body_bytes gets 413 from the real binary with
// curl, and nothing is applied; connections beyond max_connections are closed at once while
// those open are still served.

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/testutil/eventually.h"
#include "pkg/transport/http/testing/raw_client.h"
#include "tests/e2e/harness.h"

namespace ravelin::e2e {
namespace {

using transport::http::testing::RawConn;

class HttpLimitsTest : public ::testing::Test {
 protected:
  // conf/config.yaml with both servers on ports the kernel picks and `http` added to the
  // section server.http, each line indented for its place.
  std::string WriteConfig(const std::string& http) {
    scratch_.Write("conf/config.yaml",
                   "server:\n"
                   "  http:\n"
                   "    enable: true\n"
                   "    addr: 127.0.0.1:0\n"
                   "    timeout: 30s\n" +
                       http +
                       "  grpc:\n"
                       "    addr: 127.0.0.1:0\n");
    return scratch_.Path("conf");
  }

  // Whether the probe is answered on `c`, whatever it says.
  static bool Answered(RawConn& c) {
    if (!c.Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")) return false;
    std::optional<transport::http::testing::Answer> a = c.Read();
    return a.has_value() && a->status != 0;
  }

  // A create of an empty cluster, padded with blanks to `size` bytes.
  static std::string Padded(size_t size) {
    std::string body = R"({"cluster":{}})";
    body.resize(size, ' ');
    return body;
  }

  Scratch scratch_;
};

TEST_F(HttpLimitsTest, NegativeValuesEndTheStartWithTwo) {
  struct Case {
    std::string http, says;
  };
  const Case cases[] = {
      {"    max_body_bytes: -1\n",
       "config: server.http.max_body_bytes: -1 is negative (want 1 to 9223372036854775807, or 0 "
       "for no limit)"},
      {"    read_header_timeout: -1s\n",
       "config: server.http.read_header_timeout: -1s is negative (want more than 0s, or 0s for "
       "no limit)"},
      {"    idle_timeout: -0.5s\n",
       "config: server.http.idle_timeout: -0.5s is negative (want more than 0s, or 0s for no "
       "limit)"},
      {"    max_connections: -1\n",
       "config: server.http.max_connections: -1 is negative (want 1 to 2147483647, or 0 for no "
       "limit)"},
      {"    max_connections: many\n", "config: server.http.max_connections: "},
  };
  for (const Case& c : cases) {
    auto agent = Agent::Start({"-conf", WriteConfig(c.http)}, scratch_.systemctl());
    EXPECT_EQ(agent->Wait().code, 2) << c.http;
    std::vector<Line> lines = agent->Lines();
    ASSERT_FALSE(lines.empty()) << c.http;
    EXPECT_TRUE(lines.back().text.starts_with(c.says)) << c.http << agent->Output();
  }
}

TEST_F(HttpLimitsTest, ABodyOverMaxBodyBytesGets413AndNothingIsApplied) {
  auto agent =
      Agent::Start({"-conf", WriteConfig("    max_body_bytes: 1000\n")}, scratch_.systemctl());
  ASSERT_TRUE(agent->WaitListening()) << agent->Output();
  const std::string record =
      R"({"code":413,"reason":"REQUEST_ENTITY_TOO_LARGE",)"
      R"("message":"request body larger than the limit of 1000 bytes","metadata":{}})";
  struct Case {
    std::string name;
    size_t size;
    std::vector<std::string> headers;
    int status;
  };
  const Case cases[] = {
      // Served: validation refuses a cluster without a VIP.
      {"at the limit", 1000, {}, 500},
      {"one byte over", 1001, {}, 413},
      {"over, chunked", 5000, {"Transfer-Encoding: chunked"}, 413},
      // curl waits for "100 Continue", which never comes: the 413 comes instead.
      {"over, asking to continue", 100000, {"Expect: 100-continue"}, 413},
  };
  for (const Case& c : cases) {
    HttpReply r = Curl("POST", agent->HttpUrl("/ipvs/cluster"), Padded(c.size), c.headers);
    ASSERT_EQ(r.error, "") << c.name;
    EXPECT_EQ(r.status, c.status) << c.name << Describe(r);
    if (c.status == 413) {
      EXPECT_EQ(r.body, record) << c.name;
      EXPECT_EQ(r.headers["connection"], "close") << c.name;
    }
  }
  EXPECT_TRUE(scratch_.systemctl().Calls().empty());
  EXPECT_EQ(Curl("GET", agent->HttpUrl("/healthz")).error, "");
  ASSERT_TRUE(agent->Signal(SIGTERM));
  EXPECT_EQ(agent->Wait().code, 0) << agent->Output();
}

TEST_F(HttpLimitsTest, ConnectionsBeyondMaxConnectionsAreClosedAtOnce) {
  auto agent =
      Agent::Start({"-conf", WriteConfig("    max_connections: 3\n")}, scratch_.systemctl());
  ASSERT_TRUE(agent->WaitListening()) << agent->Output();
  std::vector<std::unique_ptr<RawConn>> open;
  for (int i = 0; i < 3; ++i) {
    open.push_back(std::make_unique<RawConn>(agent->http_port()));
    ASSERT_TRUE(Answered(*open.back())) << i;
  }
  RawConn extra(agent->http_port());
  EXPECT_TRUE(extra.Closed());
  EXPECT_NE(Curl("GET", agent->HttpUrl("/healthz")).error, "");
  for (auto& c : open) EXPECT_TRUE(Answered(*c));
  open.clear();
  EXPECT_TRUE(
      testutil::Eventually([&] { return Curl("GET", agent->HttpUrl("/healthz")).error.empty(); }));
  ASSERT_TRUE(agent->Signal(SIGTERM));
  EXPECT_EQ(agent->Wait().code, 0) << agent->Output();
}

}  // namespace
}  // namespace ravelin::e2e
