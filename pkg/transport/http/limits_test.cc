// The limits of the server's options, on the wire: bodies over max_body_bytes get 413 unread,
// heads too slow and connections idle too long are closed, connections beyond the most
// allowed are closed once accepted; and with no limit set, none of that happens. A body that
// no handler takes is thrown away as it comes, up to a bound.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pkg/testutil/capture_logger.h"
#include "pkg/testutil/eventually.h"
#include "pkg/transport/http/server.h"
#include "pkg/transport/http/testing/raw_client.h"

namespace ravelin::transport::http {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::RawConn;

// Short, so that the tests end soon; the tests never assert how soon anything happens.
constexpr auto kShort = 200ms;

// Each test calls Serve for a real server on a loopback port that the system picks, and TearDown
// stops it. Tests that loop over limits call TearDown and reset server_ after each round, so the
// next Serve starts afresh and the framework's own TearDown finds no server and returns.
class LimitsTest : public ::testing::Test {
 protected:
  void Serve(Limits limits) {
    Options o;
    o.address = "127.0.0.1:0";
    o.logger = logger_;
    o.pool = pool_;
    o.limits = limits;
    server_ = std::make_unique<Server>(std::move(o));
    // bodies_ counts this handler's runs, which tells a body refused before the handler from one
    // refused after it.
    server_->Route("POST", "/body", [this](RouteContext& rc) -> Result<void> {
      ++bodies_;
      rc.body() = rc.request().body;
      return {};
    });
    server_->Route("GET", "/echo/{name}", [](RouteContext& rc) -> Result<void> {
      rc.body() = rc.vars().at(0).second;
      return {};
    });
    // The address is asked for before Start is launched, so port_ is set by the time Serve returns
    // and a test can use it straight away.
    Result<std::string> ep = server_->Endpoint();
    ASSERT_TRUE(ep.has_value()) << ep.error().Text();
    port_ = testing::PortOf(*ep);
    serving_ =
        std::async(std::launch::async, [this] { return server_->Start(Context::Background()); });
  }

  void TearDown() override {
    if (!server_) return;
    auto [ctx, cancel] = WithTimeout(Context::Background(), testutil::kPatience);
    Result<void> stopped = server_->Stop(ctx);
    EXPECT_TRUE(stopped.has_value()) << stopped.error().Text();
    // Stop has to come first: get waits for Start to return, and would wait for good on a server
    // still running.
    Result<void> served = serving_.get();
    EXPECT_TRUE(served.has_value()) << served.error().Text();
    // No log entry may begin with this text, so a connection closed for a limit has to end without
    // one.
    for (const auto& e : logger_->Entries()) {
      EXPECT_FALSE(e.msg.starts_with("[HTTP] connection")) << e.msg;
    }
  }

  // Sends `name`'s echo on `c` and says whether it was answered.
  static bool Echoed(RawConn& c, const std::string& name) {
    // The name goes out in the target and must come back as the body, so an answer left over from
    // another request on the same connection does not pass for this one.
    if (!c.Send("GET /echo/" + name + " HTTP/1.1\r\nHost: x\r\n\r\n")) return false;
    std::optional<Answer> a = c.Read();
    return a.has_value() && a->status == 200 && a->body == name;
  }

  std::shared_ptr<testutil::CaptureLogger> logger_ = std::make_shared<testutil::CaptureLogger>();
  std::shared_ptr<procs::WorkerPool> pool_ = std::make_shared<procs::WorkerPool>(2);
  std::unique_ptr<Server> server_;
  std::future<Result<void>> serving_;
  int port_ = 0;
  // Atomic because the handler counts while the server runs and the test reads from its own
  // thread.
  std::atomic<int> bodies_{0};
};

std::string Post(const std::string& body) {
  return "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

std::string Chunk(const std::string& data) {
  // Chunk sizes are written in hex without the data's own CRLF: "abcde" becomes "5\r\nabcde\r\n".
  return fmt::format("{:x}\r\n{}\r\n", data.size(), data);
}

TEST_F(LimitsTest, ABodyOverMaxBodyBytesGets413Unread) {
  Serve({.max_body_bytes = 10});
  const std::string chunked =
      "POST /body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  // The limit is 10, so chunks of 5 and 5 bytes pass and 5 and 6 do not. Three of the refused
  // requests stop short of their end, two after the head and one before the last chunk: a server
  // that waited for the rest would never answer them.
  const Case cases[] = {
      {"one byte under", Post(std::string(9, 'a')), 200},
      {"at the limit", Post(std::string(10, 'a')), 200},
      {"one byte over", Post(std::string(11, 'a')), 413},
      // Refused as the head ends: the body is never sent.
      {"a declared length over", "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n",
       413},
      {"chunked at the limit", chunked + Chunk("abcde") + Chunk("fghij") + "0\r\n\r\n", 200},
      // Refused at the chunk that would pass the limit, before its data and what follows.
      {"chunked over", chunked + Chunk("abcde") + Chunk("fghijk"), 413},
      {"a declared length over, asking to continue",
       "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\nExpect: 100-continue\r\n\r\n", 413},
  };
  for (const Case& c : cases) {
    // The count runs on over all the cases, so each one compares with what it was before its own
    // request.
    const int before = bodies_;
    RawConn conn(port_);
    ASSERT_TRUE(conn.Send(c.request)) << c.name;
    std::optional<Answer> a = conn.Read();
    ASSERT_TRUE(a.has_value()) << c.name;
    EXPECT_EQ(a->status, c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(bodies_, before + 1) << c.name;
      // After a body within the limit the same connection must take another request, which also
      // shows that the body was read to its exact end.
      EXPECT_TRUE(Echoed(conn, "after")) << c.name;
      continue;
    }
    EXPECT_EQ(bodies_, before) << c.name << ": the handler ran";
    EXPECT_EQ(a->header.Get("Content-Type"), "application/json") << c.name;
    EXPECT_EQ(a->header.Get("Connection"), "close") << c.name;
    EXPECT_EQ(a->body,
              R"({"code":413,"reason":"REQUEST_ENTITY_TOO_LARGE",)"
              R"("message":"request body larger than the limit of 10 bytes","metadata":{}})")
        << c.name;
    // The unread body makes the connection useless for a next request, so the announced close must
    // really follow.
    EXPECT_TRUE(conn.Closed()) << c.name;
  }
}

TEST_F(LimitsTest, The413IsEncodedAsAcceptAsks) {
  Serve({.max_body_bytes = 1});
  RawConn conn(port_);
  // Two declared bytes against a limit of 1 are enough for the refusal, so no body is sent here.
  ASSERT_TRUE(conn.Send(
      "POST /body HTTP/1.1\r\nHost: x\r\nAccept: application/xml\r\nContent-Length: 2\r\n\r\n"));
  std::optional<Answer> a = conn.Read();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->status, 413);
  EXPECT_EQ(a->header.Get("Content-Type"), "application/xml");
}

// Each case sends part of a head and then nothing more. That connection must be closed by
// read_header_timeout, while a second one on the same server is answered before and after.
TEST_F(LimitsTest, AHeadTooSlowIsClosedWhileOthersAreServed) {
  struct Case {
    std::string name;
    Limits limits;
    bool later;  // the slow head is a keep-alive connection's second request
    // What comes of the slow head. Empty lines skipped before a request line are still its
    // head's.
    std::string sent = "GET /echo/slow HTTP/1.1\r\nHost: x\r\n";
  };
  const Case cases[] = {
      {"first request", {.read_header_timeout = kShort}, false},
      {"later request", {.read_header_timeout = kShort}, true},
      {"first request, idling limited too",
       {.read_header_timeout = kShort, .idle_timeout = 1h},
       false},
      {"later request, idling limited too",
       {.read_header_timeout = kShort, .idle_timeout = 1h},
       true},
      {"empty lines", {.read_header_timeout = kShort}, false, "\r\n\n"},
      {"empty lines ending in a CR", {.read_header_timeout = kShort}, true, "\r\n\r"},
      {"a request line after empty lines",
       {.read_header_timeout = kShort, .idle_timeout = 1h},
       true,
       "\r\nGET /echo/slow HTTP/1.1\r\n"},
  };
  for (const Case& c : cases) {
    Serve(c.limits);
    RawConn slow(port_);
    // A whole request first makes the slow head the connection's second, whose time runs from its
    // first byte instead of from the accept.
    if (c.later) {
      ASSERT_TRUE(Echoed(slow, "first")) << c.name;
    }
    ASSERT_TRUE(slow.Send(c.sent)) << c.name;
    RawConn other(port_);
    EXPECT_TRUE(Echoed(other, "other")) << c.name;
    EXPECT_TRUE(slow.Closed()) << c.name;
    // `other` has sat without a request while `slow` timed out. Its header time starts only with
    // the next request's first byte, so it must still be open.
    EXPECT_TRUE(Echoed(other, "still")) << c.name;
    TearDown();
    server_.reset();
  }
}

TEST_F(LimitsTest, AConnectionThatSendsNothingIsClosed) {
  // Either limit alone has to catch a silent connection: the first counts from the accept, the
  // second while nothing of a request has come.
  for (Limits limits : {Limits{.read_header_timeout = kShort}, Limits{.idle_timeout = kShort}}) {
    Serve(limits);
    RawConn silent(port_);
    EXPECT_TRUE(silent.Closed());
    TearDown();
    server_.reset();
  }
}

TEST_F(LimitsTest, AnIdleKeepAliveConnectionIsClosedAndABusyOneIsNot) {
  Serve({.idle_timeout = 1s});
  RawConn idle(port_);
  RawConn busy(port_);
  // One answered request puts `idle` in the wait between two requests, not in the wait before its
  // first.
  ASSERT_TRUE(Echoed(idle, "once"));
  // Three times the limit in all, but never a quarter of it without a request.
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(Echoed(busy, "busy" + std::to_string(i))) << i;
    std::this_thread::sleep_for(250ms);
  }
  // By now `idle` has been quiet for about 3 s against a limit of 1 s, while `busy` was never
  // quiet that long.
  EXPECT_TRUE(idle.Closed());
  EXPECT_TRUE(Echoed(busy, "last"));
}

TEST_F(LimitsTest, ConnectionsBeyondMaxConnectionsAreClosedAtOnce) {
  Serve({.max_connections = 2});
  std::vector<std::unique_ptr<RawConn>> open;
  for (int i = 0; i < 2; ++i) {
    open.push_back(std::make_unique<RawConn>(port_));
    // An answer proves that the server has accepted the connection and counts it; connecting alone
    // would not, and `extra` might then be taken as one of the two.
    ASSERT_TRUE(Echoed(*open.back(), "open" + std::to_string(i)));
  }
  RawConn extra(port_);
  EXPECT_TRUE(extra.Closed());
  for (auto& c : open) EXPECT_TRUE(Echoed(*c, "served"));
  // Room again once one has gone.
  open.pop_back();
  // The server learns of the closed connection in its own time, so an attempt may still be turned
  // away. Each try opens a new connection, since a refused one is of no more use.
  EXPECT_TRUE(testutil::Eventually([&] {
    RawConn next(port_);
    return Echoed(next, "next");
  }));
}

TEST_F(LimitsTest, WithNoLimitNothingIsRefusedOrClosed) {
  Serve({});
  const std::string big(1 << 20, 'b');
  RawConn conn(port_);
  ASSERT_TRUE(conn.Send(Post(big)));
  std::optional<Answer> a = conn.Read();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->body, big);
  std::vector<std::unique_ptr<RawConn>> many;
  for (int i = 0; i < 20; ++i) many.push_back(std::make_unique<RawConn>(port_));
  RawConn slow(port_);
  // The head lacks its closing empty line, so it stays unfinished through the sleep and is
  // completed only afterwards.
  ASSERT_TRUE(slow.Send("GET /echo/slow HTTP/1.1\r\n"));
  // Five times the limits of the tests above.
  std::this_thread::sleep_for(5 * kShort);
  ASSERT_TRUE(slow.Send("Host: x\r\n\r\n"));
  a = slow.Read();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->body, "slow");
  EXPECT_TRUE(Echoed(conn, "idle"));
  for (auto& c : many) EXPECT_TRUE(Echoed(*c, "many"));
}

// `size` bytes of body in chunks of 64 KiB and the last chunk.
std::string Chunked(size_t size) {
  constexpr size_t kChunk = 64 << 10;
  std::string out;
  for (size_t sent = 0; sent < size; sent += kChunk) {
    // The last chunk takes what is left. 3 MiB divides evenly into 48 chunks of 64 KiB, 5 MiB into
    // 80.
    const size_t n = std::min(kChunk, size - sent);
    out += fmt::format("{:x}\r\n", n) + std::string(n, 'x') + "\r\n";
  }
  return out + "0\r\n\r\n";
}

TEST_F(LimitsTest, ABodyNoHandlerTakesIsThrownAwayAndTheConnectionGoesOn) {
  Serve({});
  struct Case {
    std::string name, request;
    int status;
  };
  // 3 << 20 is 3145728, the length that the requests below declare; the two must agree, or the
  // body's end would be misread.
  const std::string three_mb(3 << 20, 'x');
  const Case cases[] = {
      {"no route", "POST /nosuch HTTP/1.1\r\nHost: x\r\nContent-Length: 3145728\r\n\r\n" + three_mb,
       404},
      {"no route, chunked",
       "POST /nosuch HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(3 << 20),
       404},
      {"no such method",
       "PUT /body HTTP/1.1\r\nHost: x\r\nContent-Length: 3145728\r\n\r\n" + three_mb, 404},
      {"a redirect",
       "POST /body/ HTTP/1.1\r\nHost: x\r\nContent-Length: 3145728\r\n\r\n" + three_mb, 301},
  };
  for (const Case& c : cases) {
    RawConn conn(port_);
    ASSERT_TRUE(conn.Send(c.request)) << c.name;
    std::optional<Answer> a = conn.Read();
    ASSERT_TRUE(a.has_value()) << c.name;
    EXPECT_EQ(a->status, c.status) << c.name;
    EXPECT_EQ(a->header.Get("Connection"), "") << c.name;
    // Any body byte left unread would be taken for the start of this request, so its answer shows
    // that all 3 MiB were consumed.
    EXPECT_TRUE(Echoed(conn, "after")) << c.name;
  }
  // PUT /body and POST /body/ come close to the registered route, yet neither may run its handler.
  EXPECT_EQ(bodies_, 0);
}

TEST_F(LimitsTest, ABodyNoHandlerTakesOverTheBoundEndsTheConnection) {
  Serve({});
  {
    // A declared length over it: answered at once, before any of the body is sent.
    RawConn conn(port_);
    // 67108864 is 64 MiB. Only the head is sent, so the answer cannot depend on the body coming.
    ASSERT_TRUE(conn.Send("POST /nosuch HTTP/1.1\r\nHost: x\r\nContent-Length: 67108864\r\n\r\n"));
    std::optional<Answer> a = conn.Read();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->status, 404);
    EXPECT_EQ(a->header.Get("Connection"), "close");
    EXPECT_TRUE(conn.Closed());
  }
  // A chunked one: answered once the bound is passed.
  RawConn conn(port_);
  std::string request =
      "POST /nosuch HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(5 << 20);
  // Cuts off the five bytes of the last chunk, "0\r\n\r\n", so the body never ends and the answer
  // must come from the bound. The test above lets 3 MiB through, so these 5 MiB place the bound
  // between the two.
  ASSERT_TRUE(conn.Send(request.substr(0, request.size() - 5)));
  std::optional<Answer> a = conn.Read();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->status, 404);
  EXPECT_EQ(a->header.Get("Connection"), "close");
  EXPECT_EQ(bodies_, 0);
}

}  // namespace
}  // namespace ravelin::transport::http
