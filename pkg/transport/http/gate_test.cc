// The bearer-token check in front of the routes, through a real server and raw requests:
// what a refused request is answered, that it comes before any of the body is read, binds
// nothing and reaches no handler, and that an accepted one is served as before.

#include "pkg/transport/http/gate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "encoding/testing/fixture.pb.h"
#include "pkg/testutil/capture_logger.h"
#include "pkg/transport/http/server.h"
#include "pkg/transport/http/testing/raw_client.h"
#include "pkg/transport/http/unary.h"

namespace ravelin::transport::http {
namespace {

using testing::Answer;
using testing::RawConn;

// The one token the server accepts. The tests also search answers and log messages for it, so its
// text must not occur in them by chance.
constexpr char kToken[] = "Zm9vYmFy-t0ken";

// Runs a real server on a loopback port with one guarded route, POST /catalog, and one open route,
// GET /open. Each test gets a server of its own, so calls_ and the log start fresh.
class GateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<auth::TokenSet> tokens = auth::TokenSet::Parse(std::string(kToken) + "\n");
    ASSERT_TRUE(tokens.has_value());
    auto gate = std::make_shared<const Gate>(
        std::make_shared<const auth::Authenticator>(std::move(*tokens)),
        std::make_shared<auth::RefusalLog>("[HTTP]", logger_));
    Options o;
    // Port 0 lets the system pick a free port; the one it picked is read back from Endpoint below.
    o.address = "127.0.0.1:0";
    // The refusal log and the server write to this same logger, so a test that picks a message by
    // its index counts both.
    o.logger = logger_;
    o.pool = std::make_shared<procs::WorkerPool>(2);
    server_ = std::make_unique<Server>(std::move(o), gate);
    server_->Route(
        "POST", "/catalog",
        server_->Guarded(Unary<fixture::Envelope, fixture::Empty>(
            server_->Middleware(), "/ravelin.fixture.Catalogs/CreateCatalog", Binding::kBody,
            [this](const Context& ctx, const fixture::Envelope&) {
              // The handler runs on one of the server's threads while the test reads from its own,
              // hence the atomic count and the lock around identity_.
              ++calls_;
              std::lock_guard lock(mu_);
              identity_ = FromServerContext(ctx)->identity();
              return Result<fixture::Empty>(fixture::Empty());
            })),
        Dispatch::kWait);
    server_->Route("GET", "/open", [](RouteContext& rc) -> Result<void> {
      rc.body() = "open";
      return {};
    });
    // Asked before the serving thread is started, so port_ is set by the time a test connects.
    Result<std::string> ep = server_->Endpoint();
    ASSERT_TRUE(ep.has_value()) << ep.error().Text();
    port_ = testing::PortOf(*ep);
    // Start does not return while the server serves, so it gets its own thread; the future keeps
    // its result for TearDown.
    serving_ =
        std::async(std::launch::async, [this] { return server_->Start(Context::Background()); });
  }

  void TearDown() override {
    // Stop comes before get: get waits for Start to return, which it would not do with the server
    // still running.
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(30));
    EXPECT_TRUE(server_->Stop(ctx).has_value());
    EXPECT_TRUE(serving_.get().has_value());
  }

  // `fields` is zero or more whole header lines, each with its own CRLF, since Content-Length
  // follows directly. Post("", "{}") sends no extra line, "Content-Length: 2", the blank line and
  // the two bytes.
  static std::string Post(const std::string& fields, const std::string& body) {
    return "POST /catalog HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + fields +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  std::shared_ptr<testutil::CaptureLogger> logger_ = std::make_shared<testutil::CaptureLogger>();
  // Members are destroyed in reverse order, so calls_, mu_ and identity_, which the handler uses,
  // go before the server does: TearDown must have stopped it by then.
  std::unique_ptr<Server> server_;
  std::future<Result<void>> serving_;
  int port_ = 0;
  std::atomic<int> calls_{0};
  std::mutex mu_;
  Identity identity_;  // what the last call saw
};

TEST_F(GateTest, ARefusedRequestIsAnswered401AndReachesNothing) {
  struct Case {
    // `message` is the text as it stands inside the JSON answer, so its quotes carry a backslash
    // there; the log line checked at the end has them plain.
    std::string fields, message;
  };
  // Has no CRLF, so that a case can go on from it: "x" makes a well-formed but unknown token, "
  // extra" a malformed one, and a second copy a repeated field.
  const std::string bearer = std::string("Authorization: Bearer ") + kToken;
  const Case cases[] = {
      {"", "missing bearer token: send \\\"Authorization: Bearer TOKEN\\\""},
      {"Authorization: Bearer wrong\r\n", "the bearer token is not accepted"},
      {"Authorization: Basic Zm9vOmJhcg==\r\n",
       "the Authorization field is not of the scheme Bearer"},
      {bearer + "x\r\n", "the bearer token is not accepted"},
      {bearer + " extra\r\n",
       "malformed bearer token: letters, digits and -._~+/ only, then = padding, and nothing "
       "after it"},
      {bearer + "\r\n" + bearer + "\r\n",
       "more than one Authorization field: send one, \\\"Authorization: Bearer TOKEN\\\""},
  };
  for (const Case& k : cases) {
    // A new connection for each case, because each of these answers closes the one it came on.
    RawConn c(port_);
    // A body that does not decode: were it bound, the answer would be 400.
    ASSERT_TRUE(c.Send(Post(k.fields, "{not json")));
    std::optional<Answer> a = c.Read();
    ASSERT_TRUE(a.has_value()) << k.fields;
    EXPECT_EQ(a->status, 401) << k.fields;
    EXPECT_EQ(a->header.Get("WWW-Authenticate"), "Bearer");
    EXPECT_EQ(a->header.Get("Content-Type"), "application/json");
    EXPECT_EQ(a->body, R"({"code":401,"reason":"UNAUTHENTICATED","message":")" + k.message +
                           R"(","metadata":{}})");
    // The last three cases do send the accepted token's text, and the answer must not echo it.
    EXPECT_EQ(a->body.find(kToken), std::string::npos);
    // The body is left unread, so the connection cannot go on.
    EXPECT_EQ(a->header.Get("Connection"), "close");
    EXPECT_TRUE(c.Closed());
  }
  EXPECT_EQ(calls_, 0);
  // Without a body the connection is kept: a refusal is an answer like any other.
  RawConn c(port_);
  // An empty body is sent as "Content-Length: 0": nothing is left unread, so the next request can
  // use the same connection.
  ASSERT_TRUE(c.Send(Post("", "")));
  std::optional<Answer> refused = c.Read();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 401);
  // HTTP/1.1 keeps a connection open unless told otherwise, so no Connection field is expected.
  EXPECT_EQ(refused->header.Get("Connection"), "");
  ASSERT_TRUE(c.Send(Post(bearer + "\r\n", "{}")));
  std::optional<Answer> ok = c.Read();
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->header.Get("WWW-Authenticate"), "");
  EXPECT_EQ(calls_, 1);
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(identity_.token_name, auth::TokenName(kToken));
  }
  for (const std::string& m : logger_->Messages()) {
    EXPECT_EQ(m.find(kToken), std::string::npos) << m;
  }
  // Guards the index below. Message 1 is the refusal of the first case, the one without an
  // Authorization field; one other message precedes it. The client's port differs from run to run,
  // so the pattern takes any digits.
  ASSERT_GE(logger_->Messages().size(), 2u);
  EXPECT_THAT(
      logger_->Messages()[1],
      ::testing::MatchesRegex("\\[HTTP\\] refused POST /catalog from 127\\.0\\.0\\.1:[0-9]+: "
                              "missing bearer token: send \"Authorization: Bearer TOKEN\""));
}

// The field name and the scheme are in lower case here, and both must still match. The body does
// not decode, so a 400 instead of a 401 shows that the request passed the gate and reached
// binding, which failed before the handler was called.
TEST_F(GateTest, AnAcceptedRequestIsBoundAndServedAsWithoutTheGate) {
  RawConn c(port_);
  ASSERT_TRUE(c.Send(Post(std::string("authorization: bearer ") + kToken + "\r\n", "{not json")));
  std::optional<Answer> a = c.Read();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->status, 400);
  EXPECT_NE(a->body.find(R"("reason":"CODEC")"), std::string::npos) << a->body;
  EXPECT_EQ(calls_, 0);
}

// Accept changes the encoding alone: the status and the reason are those of the JSON answer.
TEST_F(GateTest, TheRefusalIsEncodedAsAcceptAsks) {
  RawConn c(port_);
  ASSERT_TRUE(c.Send(Post("Accept: application/xml\r\n", "{}")));
  std::optional<Answer> a = c.Read();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->status, 401);
  EXPECT_EQ(a->header.Get("Content-Type"), "application/xml");
  EXPECT_NE(a->body.find("<reason>UNAUTHENTICATED</reason>"), std::string::npos) << a->body;
}

// Both requests go out in one write and are answered in order on one connection. The gate belongs
// to a guarded route, so a path without a route gives 404, not 401.
TEST_F(GateTest, UnguardedRoutesAndUnknownPathsNeedNoToken) {
  RawConn c(port_);
  ASSERT_TRUE(
      c.Send("GET /open HTTP/1.1\r\nHost: x\r\n\r\nGET /nosuch HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::optional<Answer> open = c.Read();
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->status, 200);
  EXPECT_EQ(open->body, "open");
  std::optional<Answer> none = c.Read();
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->status, 404);
  EXPECT_EQ(none->body, "404 page not found\n");
}

TEST_F(GateTest, ARefusalComesBeforeAnyOfTheBody) {
  struct Case {
    std::string name, head;
  };
  // Three ways to announce a body: with its length known, with its length unknown until the last
  // chunk, and with the client waiting for leave to send it.
  const Case cases[] = {
      {"a declared length", "Content-Length: 100000\r\n"},
      {"chunked", "Transfer-Encoding: chunked\r\n"},
      {"asking to continue", "Content-Length: 100000\r\nExpect: 100-continue\r\n"},
  };
  for (const Case& k : cases) {
    RawConn c(port_);
    ASSERT_TRUE(c.Send("POST /catalog HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
                       k.head + "\r\n"));
    // Nothing of the body sent: the answer comes all the same, and no "100 Continue" first.
    std::optional<Answer> a = c.Read();
    ASSERT_TRUE(a.has_value()) << k.name;
    EXPECT_EQ(a->status_line, "HTTP/1.1 401 Unauthorized") << k.name;
    EXPECT_EQ(a->header.Get("Connection"), "close") << k.name;
    // What follows would be the body, never a request: nothing more is answered.
    c.Send("GET /open HTTP/1.1\r\nHost: x\r\n\r\n");
    // An answer from /open here would mean that bytes in the body's place had been taken for a
    // request.
    EXPECT_TRUE(c.Closed()) << k.name;
  }
  EXPECT_EQ(calls_, 0);
}

// Guarded only marks the route; the check itself needs the gate given to the server's constructor.
// None is given here, so a request without a token must reach the handler.
TEST(GateWithoutTokensTest, AServerWithoutAGateGuardsNothing) {
  Options o;
  o.address = "127.0.0.1:0";
  o.pool = std::make_shared<procs::WorkerPool>(1);
  Server srv(std::move(o));
  std::atomic<bool> ran = false;
  srv.Route("POST", "/x", Server::Guarded([&](RouteContext&) -> Result<void> {
              ran = true;
              return {};
            }));
  Result<std::string> ep = srv.Endpoint();
  ASSERT_TRUE(ep.has_value()) << ep.error().Text();
  auto serving = std::async(std::launch::async, [&] { return srv.Start(Context::Background()); });
  {
    // The inner scope ends the client's use of the connection before Stop is called.
    RawConn c(testing::PortOf(*ep));
    ASSERT_TRUE(c.Send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}"));
    std::optional<Answer> a = c.Read();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->status, 200);
  }
  EXPECT_TRUE(ran);
  // The same order as in the fixture's TearDown: Stop first, then the wait for Start's result.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(30));
  EXPECT_TRUE(srv.Stop(ctx).has_value());
  EXPECT_TRUE(serving.get().has_value());
}

}  // namespace
}  // namespace ravelin::transport::http
