/*
 * Runs an HTTP server on a loopback port and checks, byte by byte where it matters, what raw
 * client connections get back. The fixture registers a fixed set of routes, starts the server on a
 * thread of its own, and stops it after each test, expecting both Stop and Start to succeed.
 * Handlers run on the server's threads and leave what they saw in a record behind a mutex, which
 * the test reads once the answer has arrived. Gates hold a handler at a known point, so that tests
 * of stopping and of blocked threads depend on order rather than on timing.
 */
#include "pkg/transport/http/server.h"

#include <gmock/gmock.h>
#include <google/protobuf/arena.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <stdexcept>
#include <thread>

#include "encoding/testing/fixture.pb.h"
#include "pkg/middleware/metadata.h"
#include "pkg/middleware/recovery.h"
#include "pkg/middleware/requestid/requestid.h"
#include "pkg/middleware/tracing.h"
#include "pkg/testutil/capture_logger.h"
#include "pkg/testutil/eventually.h"
#include "pkg/transport/http/testing/raw_client.h"
#include "pkg/transport/http/unary.h"
#include "pkg/transport/listener.h"

namespace ravelin::transport::http {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::RawConn;

// Put into the context given to Start and looked up again in a request's context, which shows that
// the one descends from the other.
const ContextKey<std::string> kRunValue("test.run");

// Opens once; waiting on an open gate returns at once.
class Gate {
 public:
  // The flag changes under the mutex, so a waiter cannot check it, find it false and then miss the
  // notification before it sleeps.
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // The predicate covers both a spurious wakeup and a gate opened before anyone waited.
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Never set back to false: a test that needs to block twice needs two gates.
  bool open_ = false;
};

// Stands for the messages of a large request, made on the request's arena: once freed, it
// waits a while for the client to have the answer and says whether it had it.
struct Leftover {
  Leftover(std::shared_future<void> a, std::shared_ptr<std::promise<bool>> v)
      : answered(std::move(a)), verdict(std::move(v)) {}
  // A copy would run the destructor a second time on the same promise, and a second set_value
  // throws.
  Leftover(const Leftover&) = delete;
  Leftover& operator=(const Leftover&) = delete;
  // Blocks the thread that frees the arena, for kPatience at most. The verdict is true if the test
  // reported the answer within that time, and false if the wait ran out.
  ~Leftover() {
    verdict->set_value(answered.wait_for(testutil::kPatience) == std::future_status::ready);
  }
  std::shared_future<void> answered;
  std::shared_ptr<std::promise<bool>> verdict;
};

// What a handler saw of its request.
struct Seen {
  // Empty until a handler has recorded a request, so tests check it before they dereference it.
  std::optional<Context> ctx;
  // Record fills all of these but trace_id_header, which the API handler sets along with the
  // operation, the context and the request header. After requests to both kinds of route the
  // fields may therefore come from different requests.
  std::string kind, endpoint, operation, path_template, trace_id_header, peer;
  Header request_header;
  std::thread::id thread;
};

// Owns the server and all that its handlers touch. The gates, the mutex and the record are
// declared after server_ and so are destroyed before it, which is why no handler may still be
// using them when the fixture goes: TearDown stops the server first, and a test that stops it by
// itself must see to the same.
class ServerTest : public ::testing::Test {
 protected:
  // Address and logger are overwritten whatever the test passed; the pool is filled in if the test
  // brought none. The ASSERT leaves just this function on failure, not the test that called it.
  void Serve(Options o = {}) {
    // Port 0 has the kernel choose a free port, so tests running side by side do not collide.
    o.address = "127.0.0.1:0";
    o.logger = logger_;
    if (!o.pool) o.pool = pool_;
    server_ = std::make_unique<Server>(std::move(o));
    AddRoutes();
    // Asked before Start is launched, so that the port is known to the test by the time Serve
    // returns.
    Result<std::string> ep = server_->Endpoint();
    ASSERT_TRUE(ep.has_value()) << ep.error().Text();
    endpoint_ = *ep;
    port_ = testing::PortOf(*ep);
    Context run = WithValue(Context::Background(), kRunValue, std::string("the run"));
    // Start does not return until the server is stopped, hence a thread of its own; a deferred
    // launch would not run until get(). `run` is captured by value because it is a local of this
    // function.
    serving_ = std::async(std::launch::async, [this, run] { return server_->Start(run); });
  }

  // Does nothing without server_, so a test that has stopped the server and taken the result of
  // serving_ must reset server_: a future gives its result once.
  void TearDown() override {
    if (!server_) return;
    // Comes before Stop, which would otherwise wait for a handler still held in /block until its
    // context ended.
    release_.Open();
    auto [ctx, cancel] = WithTimeout(Context::Background(), testutil::kPatience);
    Result<void> stopped = server_->Stop(ctx);
    EXPECT_TRUE(stopped.has_value()) << stopped.error().Text();
    // Taken after Stop, since Start is what this future waits for and nothing else here would make
    // it return.
    Result<void> served = serving_.get();
    EXPECT_TRUE(served.has_value()) << served.error().Text();
    // A connection that moved in a way its state does not allow logs it and closes.
    for (const auto& e : logger_->Entries()) {
      EXPECT_FALSE(e.msg.starts_with("[HTTP] connection")) << e.msg;
    }
  }

  // Runs inside a handler, on one of the server's threads, while the test reads through seen();
  // both take mu_. Everything is copied out, because the request's own objects need not outlive
  // the handler.
  void Record(RouteContext& rc) {
    std::lock_guard lock(mu_);
    seen_.ctx = rc.context();
    seen_.kind = KindName(rc.transport().kind());
    seen_.endpoint = rc.transport().endpoint();
    seen_.operation = rc.transport().operation();
    seen_.path_template = rc.transport().path_template();
    seen_.request_header = rc.transport().request_header();
    seen_.peer = rc.transport().peer();
    seen_.thread = std::this_thread::get_id();
  }

  // Called before Start. Each route exists for one kind of check: echoing a path variable or body,
  // awkward headers, an escaping exception, a held handler, each way of dispatching, and an
  // operation behind the middleware.
  void AddRoutes() {
    server_->Route("GET", "/echo/{name}", [this](RouteContext& rc) -> Result<void> {
      Record(rc);
      // The value of the first path variable: GET /echo/b answers "b".
      rc.body() = rc.vars().at(0).second;
      return {};
    });
    server_->Route("POST", "/body", [](RouteContext& rc) -> Result<void> {
      rc.body() = rc.request().body;
      return {};
    });
    // Sets headers that must not reach the wire as given: a value with a line break, a wrong
    // length, and a name with a space. Set followed by Add under another spelling checks that
    // names are matched without regard to case.
    server_->Route("GET", "/headers", [](RouteContext& rc) -> Result<void> {
      Header& h = rc.transport().reply_header();
      h.Set("x-reply", "one");
      h.Add("X-Reply", "two");
      h.Set("X-Split", "a\r\nInjected: yes");
      h.Set("Content-Length", "999");
      h.Set("Bad Key", "x");
      rc.set_status(202);
      rc.body() = "ok";
      return {};
    });
    // Has no middleware around it, so the exception reaches the server itself; /api/throw is the
    // counterpart that passes through the recovery step.
    server_->Route("GET", "/throw", [](RouteContext&) -> Result<void> {
      throw std::runtime_error("handler blew up");
    });
    // Opens blocked_ to tell the test that it occupies a thread, then stays until release_ opens.
    // passed_ comes last among the gates: once it is open, this handler waits on none of them.
    server_->Route("GET", "/block", [this](RouteContext& rc) -> Result<void> {
      Record(rc);
      blocked_.Open();
      release_.Wait();
      passed_.Open();
      rc.body() = "released";
      return {};
    });
    server_->Route(
        "GET", "/inline",
        [this](RouteContext& rc) -> Result<void> {
          Record(rc);
          rc.body() = "inline";
          return {};
        },
        Dispatch::kInline);
    // The same handler under two ways of dispatching, since the request's arena has to outlive the
    // write in both.
    for (auto [path, dispatch] :
         {std::pair{"/keep", Dispatch::kServe}, std::pair{"/keep-inline", Dispatch::kInline}}) {
      server_->Route(
          "GET", path,
          [this](RouteContext& rc) -> Result<void> {
            std::lock_guard lock(mu_);
            // The arena runs the destructor of what is created on it when it is itself destroyed
            // or reset, and that moment is what the test measures. The lock pairs with the one
            // under which the test sets answered_ and verdict_.
            google::protobuf::Arena::Create<Leftover>(rc.arena(), answered_, verdict_);
            return {};
          },
          dispatch);
    }
    // Asks to be run apart from the serving pool, so it must answer even when every thread of the
    // pool is held.
    server_->Route(
        "GET", "/wait",
        [](RouteContext& rc) -> Result<void> {
          rc.body() = "waited";
          return {};
        },
        Dispatch::kWait);
    // An API operation with the whole middleware chain.
    server_->Route(
        "GET", "/api/{catalog_id}",
        Unary<fixture::GetRequest, fixture::Envelope>(
            server_->Middleware(), "/ravelin.fixture.Catalogs/GetCatalog", Binding::kQueryAndVars,
            [this](const Context& ctx,
                   const fixture::GetRequest& req) -> Result<fixture::Envelope> {
              // Counted before anything else, so that a count of zero proves the request was
              // refused before it reached the handler.
              ++api_calls_;
              // An unchecked downcast, which holds because this handler is reached through an HTTP
              // server and its transport.
              Transport* tr = static_cast<Transport*>(FromServerContext(ctx));
              {
                std::lock_guard lock(mu_);
                seen_.ctx = ctx;
                seen_.operation = tr->operation();
                // Read after the middleware has run, so this is the header as the chain left it,
                // not as the client sent it.
                seen_.trace_id_header = tr->request_header().Get("Trace-ID");
                seen_.request_header = tr->request_header();
              }
              // Two ids select the failures: "throw" raises an exception and "fail" returns an
              // error. Any other id comes back as the tag of the reply.
              if (req.catalog_id() == "throw") throw std::runtime_error("boom");
              if (req.catalog_id() == "fail") return Fail("集群 fail 未找到");
              fixture::Envelope reply;
              reply.mutable_catalog()->set_tag(req.catalog_id());
              return reply;
            }));
  }

  // Returns a copy, so the test can examine it without the lock while later requests overwrite the
  // original.
  Seen seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  // One request on a fresh connection.
  Answer Get(const std::string& target, const std::string& extra = "") {
    RawConn c(port_);
    // `extra` holds whole header lines, each with its own CRLF, as the last "\r\n" here is the
    // empty line that ends the header block.
    EXPECT_TRUE(c.Send("GET " + target + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n"));
    std::optional<Answer> a = c.Read();
    // ASSERT cannot be used in a function that returns a value. A missing answer is reported here
    // and replaced by an empty one, so the caller's comparisons have something to read.
    EXPECT_TRUE(a.has_value()) << target;
    return a.value_or(Answer());
  }

  std::shared_ptr<testutil::CaptureLogger> logger_ = std::make_shared<testutil::CaptureLogger>();
  // Two threads, so one handler held in /block leaves another thread for the rest.
  std::shared_ptr<procs::WorkerPool> pool_ = std::make_shared<procs::WorkerPool>(2);
  std::unique_ptr<Server> server_;
  // Comes from std::async, so its destructor waits for Start to return. Declared after server_, it
  // is destroyed first, and Start never runs on a destroyed server.
  std::future<Result<void>> serving_;
  std::string endpoint_;
  int port_ = 0;
  // Guards seen_, answered_ and verdict_, which the test and the handlers share.
  std::mutex mu_;
  Seen seen_;
  std::atomic<int> api_calls_{0};
  // Opened by /block on entry: after waiting for it, a test knows that the handler is running and
  // not merely queued.
  Gate blocked_;
  Gate release_;
  // Opened by /block once it is past release_: a test that ends while the handler still runs
  // waits for this before the gates go with the test.
  Gate passed_;
  // What /keep's leftover waits for and tells.
  std::shared_future<void> answered_;
  std::shared_ptr<std::promise<bool>> verdict_;
};

// If the arena were freed before the write, the destructor would hold the answer back while it
// waited for a client that could not yet have it. The wait would run out and the verdict would be
// false. Freed after the write, the destructor sees `answered` set as soon as Get has returned.
TEST_F(ServerTest, WhatAHandlerKeepsIsFreedOnlyOnceTheAnswerIsWritten) {
  Serve();
  for (std::string path : {"/keep", "/keep-inline"}) {
    std::promise<void> answered;
    auto verdict = std::make_shared<std::promise<bool>>();
    std::future<bool> freed = verdict->get_future();
    {
      // New promises for each path, because a promise can be set once; they are in place before
      // the request that will copy them.
      std::lock_guard lock(mu_);
      answered_ = answered.get_future().share();
      verdict_ = verdict;
    }
    EXPECT_EQ(Get(path).status, 200) << path;
    // Must follow Get: this is what says that the client holds the whole answer.
    answered.set_value();
    ASSERT_EQ(freed.wait_for(testutil::kPatience), std::future_status::ready) << path;
    EXPECT_TRUE(freed.get()) << path << ": freed before its answer was written";
  }
}

// All five requests go out in one write, so the server has the later ones while it works on the
// first. The 404 in the middle runs no handler and must still wait its turn behind "b".
TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  Serve();
  RawConn c(port_);
  ASSERT_TRUE(
      c.Send("GET /echo/a HTTP/1.1\r\nHost: x\r\n\r\n"
             "GET /echo/b HTTP/1.1\r\nHost: x\r\n\r\n"
             "GET /nosuch HTTP/1.1\r\nHost: x\r\n\r\n"
             "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nxyz"
             "GET /echo/c HTTP/1.1\r\nHost: x\r\n\r\n"));
  const std::pair<int, std::string> want[] = {
      {200, "a"}, {200, "b"}, {404, "404 page not found\n"}, {200, "xyz"}, {200, "c"}};
  for (const auto& [status, body] : want) {
    std::optional<Answer> a = c.Read();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->status, status);
    EXPECT_EQ(a->body, body);
    // Staying open is the default in HTTP/1.1, so no Connection header is expected.
    EXPECT_EQ(a->header.Get("Connection"), "");
  }
}

// Covers three rules: HTTP/1.1 stays open until asked to close, HTTP/1.0 closes unless asked to
// stay, and that wish holds for one request at a time.
TEST_F(ServerTest, ConnectionCloseAndHttp10AreHonoured) {
  Serve();
  {
    RawConn c(port_);
    ASSERT_TRUE(c.Send("GET /echo/a HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(c.Read()->body, "a");
    ASSERT_TRUE(c.Send("GET /echo/b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    std::optional<Answer> a = c.Read();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->body, "b");
    EXPECT_EQ(a->header.Get("Connection"), "close");
    EXPECT_TRUE(c.Closed());
  }
  {
    RawConn c(port_);
    ASSERT_TRUE(c.Send("GET /echo/a HTTP/1.0\r\n\r\n"));
    std::optional<Answer> a = c.Read();
    ASSERT_TRUE(a.has_value());
    // The answer names the server's version, not the one in the request.
    EXPECT_EQ(a->status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(a->header.Get("Connection"), "close");
    EXPECT_TRUE(c.Closed());
  }
  {
    RawConn c(port_);
    ASSERT_TRUE(c.Send("GET /echo/a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    std::optional<Answer> a = c.Read();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->header.Get("Connection"), "keep-alive");
    // Leaves out keep-alive this time, so the connection that stayed open after the first answer
    // closes after this one.
    ASSERT_TRUE(c.Send("GET /echo/b HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(c.Read()->body, "b");
    EXPECT_TRUE(c.Closed());
  }
}

// Chunks of 5 and 6 bytes make the 11 of "hello world". The chunk extension and the trailer are
// not part of the body but must be consumed, or the GET behind them would not be found where it
// starts.
TEST_F(ServerTest, ChunkedBodiesAreReadWhole) {
  Serve();
  RawConn c(port_);
  ASSERT_TRUE(
      c.Send("POST /body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
             "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n"
             "GET /echo/after HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(c.Read()->body, "hello world");
  EXPECT_EQ(c.Read()->body, "after");
}

TEST_F(ServerTest, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
  Serve();
  RawConn c(port_);
  ASSERT_TRUE(c.Send(
      "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
  // The interim answer is exactly 25 bytes: 21 for "HTTP/1.1 100 Continue" and 4 for two line
  // ends. The body is sent after it is read, so a server that waited for the body first would get
  // no further.
  EXPECT_EQ(c.ReadBytes(25), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(c.Send("hello"));
  std::optional<Answer> a = c.Read();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->body, "hello");

  // An answer that needs no body is given at once, and the connection closed, since the
  // client holds back a body that nobody will read.
  ASSERT_TRUE(c.Send(
      "POST /nosuch HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
  a = c.Read();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->status, 404);
  EXPECT_EQ(a->header.Get("Connection"), "close");
  EXPECT_TRUE(c.Closed());
}

TEST_F(ServerTest, MalformedRequestsGet400AndTheConnectionCloses) {
  Serve();
  // The second case passes its length, 8, because it begins with a NUL byte, where a plain C
  // string would end: four odd bytes and four of line ends.
  const std::string cases[] = {
      "GARBAGE\r\n\r\n",
      std::string("\x00\x01\x02\xff\r\n\r\n", 8),
      "GET /a b HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /echo/a HTTP/1.1\r\nNo colon here\r\n\r\n",
      "GET /echo/a HTTP/1.1\r\nBad Name: x\r\n\r\n",
      "POST /body HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
      "POST /body HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
      "POST /body HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "GET /echo/a%zz HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET echo/a HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET * HTTP/1.1\r\nHost: x\r\n\r\n",
  };
  for (const std::string& req : cases) {
    // A new connection for each case, since every refusal ends with the connection closed.
    RawConn c(port_);
    ASSERT_TRUE(c.Send(req));
    std::optional<Answer> a = c.Read();
    ASSERT_TRUE(a.has_value()) << ::testing::PrintToString(req);
    EXPECT_EQ(a->status, 400) << ::testing::PrintToString(req);
    EXPECT_EQ(a->body, "400 Bad Request");
    EXPECT_EQ(a->header.Get("Connection"), "close");
    EXPECT_TRUE(c.Closed());
  }
  // The server goes on serving.
  EXPECT_EQ(Get("/echo/fine").body, "fine");
}

// When it is unclear where a message ends, the bytes after it cannot be taken for a request. Each
// case is therefore sent with a valid request right behind it, which must be answered after a 200
// and never after a refusal.
TEST_F(ServerTest, FramingFaultsAreRefusedAndNothingBehindThemIsServed) {
  Serve();
  const std::string behind = "GET /echo/behind HTTP/1.1\r\nHost: x\r\n\r\n";
  // Stops inside the header block: each case adds its own fields and the empty line.
  const std::string post = "POST /body HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    std::string bytes;  // sent before `behind`
    int status;
    std::string body{};  // of the first answer, when it is not refused
  };
  // The status tells two situations apart. "gzip" alone leaves the length of the body unknown and
  // gets 400. "gzip, chunked" ends in chunked, so the length can be found, but the coding inside
  // is not supported, and that gets 501.
  const Case cases[] = {
      // Transfer-Encoding and Content-Length.
      {post + "Transfer-Encoding: gzip\r\n\r\n", 400},
      {post + "Transfer-Encoding: identity\r\n\r\n", 400},
      {post + "Transfer-Encoding: chunked, identity\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400},
      {post + "Transfer-Encoding: xchunked\r\n\r\n", 400},
      {post + "Transfer-Encoding: \"chunked\"\r\n\r\n", 400},
      {post + "Transfer-Encoding: chunked, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400},
      {post + "Transfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc", 400},
      {post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc", 400},
      {post + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
      {post + "Content-Length: 3a\r\n\r\nabc", 400},
      {"POST /body HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400},
      {post + "Transfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 501},
      // Host.
      {"GET /echo/a HTTP/1.1\r\n\r\n", 400},
      {"GET /echo/a HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"GET /echo/a HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
      {"GET /echo/a HTTP/1.1\r\nHost: a@b\r\n\r\n", 400},
      {"GET /echo/a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200, "a"},
      // Versions: a later HTTP/1 is served as HTTP/1.1, another major version is not.
      {"GET /echo/a HTTP/1.2\r\nHost: x\r\n\r\n", 200, "a"},
      {"GET /echo/a HTTP/1.9\r\nHost: x\r\n\r\n", 200, "a"},
      {"GET /echo/a HTTP/2.0\r\nHost: x\r\n\r\n", 505},
      {"GET / HTTP/2.7\r\n\r\n", 505},
      {"GET /echo/a HTTP/3.0\r\nHost: x\r\n\r\n", 505},
      {"GET /echo/a HTTP/0.9\r\n\r\n", 505},
      {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 505},
      // Empty lines before a request line, between requests and after a body.
      {"\r\nGET /echo/a HTTP/1.1\r\nHost: x\r\n\r\n", 200, "a"},
      {"\n\n\r\n\nGET /echo/a HTTP/1.2\r\nHost: x\r\n\r\n\r\n\n", 200, "a"},
      {post + "Content-Length: 3\r\n\r\nabc\r\n", 200, "abc"},
      {post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n\r\n\r\n", 200, "abc"},
      {"\rGET /echo/a HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"\r\n\r\r\nGET /echo/a HTTP/1.1\r\nHost: x\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    const std::string name = ::testing::PrintToString(c.bytes);
    RawConn conn(port_);
    ASSERT_TRUE(conn.Send(c.bytes + behind)) << name;
    std::optional<Answer> a = conn.Read();
    ASSERT_TRUE(a.has_value()) << name;
    EXPECT_EQ(a->status, c.status) << name;
    if (c.status == 200) {
      EXPECT_EQ(a->body, c.body) << name;
      // The one HTTP/1.0 case that expects 200 asks for keep-alive and must see it confirmed; the
      // HTTP/1.1 and later ones get no such header.
      EXPECT_EQ(a->header.Get("Connection"),
                c.bytes.find("HTTP/1.0") == std::string::npos ? "" : "keep-alive");
      // The request behind is found only if the server consumed exactly the bytes of the first
      // one, stray empty lines included.
      std::optional<Answer> next = conn.Read();
      ASSERT_TRUE(next.has_value()) << name;
      EXPECT_EQ(next->body, "behind") << name;
      continue;
    }
    // Answered as every refusal is, and the connection closed with nothing behind it read.
    const std::string reason = std::string(a->status_line).substr(9);
    // `reason` is the status line without its first 9 characters, the length of "HTTP/1.1 ".
    // Putting that prefix back checks that even a request naming HTTP/0.9 or HTTP/3.0 is answered
    // as HTTP/1.1, and the remainder, such as "400 Bad Request", is also the body.
    EXPECT_EQ(a->status_line, "HTTP/1.1 " + reason) << name;
    EXPECT_EQ(a->body, reason) << name;
    EXPECT_EQ(a->header.Get("Content-Type"), "text/plain; charset=utf-8") << name;
    EXPECT_EQ(a->header.Get("Connection"), "close") << name;
    // An exact count, so a header added to refusals or lost from them shows here.
    EXPECT_EQ(a->header.fields().size(), 4u) << name;
    EXPECT_TRUE(conn.Closed()) << name;
  }
}

// A lone "\r" at the end of a read is not yet right or wrong: the next byte decides. Followed by
// "\n" it is an empty line, followed by "G" it is refused, so the server has to remember it from
// one read to the next.
TEST_F(ServerTest, AnEmptyLineMayComeInPieces) {
  Serve();
  struct Case {
    std::vector<std::string> pieces;
    int status;
  };
  const Case cases[] = {
      {{"\r", "\nGET /echo/a HTTP/1.1\r\nHost: x\r\n\r\n"}, 200},
      {{"\r\n\r", "\n", "\r", "\n\nGET /echo/a HTTP/1.1\r\nHost: x\r\n\r\n"}, 200},
      {{"GET /echo/a HTTP/1.1\r\nHost: x\r\n\r\n\r", "\nGET /echo/a HTTP/1.1\r\nHost: x\r\n\r\n"},
       200},
      {{"\r", "GET /echo/a HTTP/1.1\r\nHost: x\r\n\r\n"}, 400},
  };
  for (const Case& c : cases) {
    RawConn conn(port_);
    for (const std::string& piece : c.pieces) {
      ASSERT_TRUE(conn.Send(piece));
      // Without a pause the pieces could reach the server in a single read, and the split would go
      // untested.
      std::this_thread::sleep_for(20ms);
    }
    const std::string name = ::testing::PrintToString(c.pieces);
    std::optional<Answer> a = conn.Read();
    ASSERT_TRUE(a.has_value()) << name;
    EXPECT_EQ(a->status, c.status) << name;
  }
}

TEST_F(ServerTest, AFloodOfEmptyLinesEndsAtTheHeaderLimit) {
  Serve();
  RawConn c(port_);
  std::string lines;
  // Each line is two bytes, so `lines` comes to the header limit and sending it twice goes well
  // beyond.
  for (size_t i = 0; i < kMaxHeaderBytes; i += 2) lines += "\r\n";
  // The client goes on sending after the answer, as in the test above.
  c.Send(lines + lines);
  std::optional<Answer> a = c.Read();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->status, 431);
  EXPECT_TRUE(c.Closed());
  // Just under the limit, the request after them is served.
  RawConn under(port_);
  // The empty lines count towards the same limit as the header block, so 4096 bytes are left for
  // the request itself.
  ASSERT_TRUE(under.Send(lines.substr(0, kMaxHeaderBytes - 4096) +
                         "GET /echo/a HTTP/1.1\r\nHost: x\r\n\r\n"));
  a = under.Read();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->body, "a");
}

// The field's value alone is as long as the limit, so the request line and the field's name push
// the block over it. The second half leaves 200 bytes for those, which is enough.
TEST_F(ServerTest, AnOversizedHeaderBlockGets431) {
  Serve();
  {
    RawConn c(port_);
    // The client goes on sending after the answer; that must not cost it the answer.
    c.Send("GET /echo/a HTTP/1.1\r\nX-Big: " + std::string(kMaxHeaderBytes, 'a') + "\r\n\r\n");
    std::optional<Answer> a = c.Read();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->status, 431);
    EXPECT_EQ(a->body, "431 Request Header Fields Too Large");
    EXPECT_TRUE(c.Closed());
  }
  // Just under the limit is fine.
  Answer a = Get("/echo/a", "X-Big: " + std::string(kMaxHeaderBytes - 200, 'a') + "\r\n");
  EXPECT_EQ(a.status, 200);
}

TEST_F(ServerTest, ManyHeaderFieldsAndQueryParametersAreNoBurden) {
  Serve();
  // About 150,000 distinct fields, under the header limit: grouped by an index, not by
  // comparing each with every other.
  std::string fields;
  // Names are the numbers themselves, so no two fields are alike; each takes its digits plus 3
  // bytes, as "0:" and a line end take 4.
  for (int i = 0; fields.size() < kMaxHeaderBytes - 4096; ++i)
    fields += std::to_string(i) + ":\r\n";
  EXPECT_EQ(Get("/echo/a", fields).status, 200);
  // The names 0 to 99999 take 788,890 bytes in all, so this many fields do fit under the limit.
  EXPECT_GT(seen().request_header.fields().size(), 100000u);

  // A million parameters do not fit in the header block.
  std::string million = "/api/x?";
  // Two bytes a parameter, so 2,000,000 bytes of target.
  for (int i = 0; i < 1000000; ++i) million += "a&";
  Answer big = Get(million);
  EXPECT_EQ(big.status, 431);
  // Below the limit they are bound (and ignored: no field is called "a"), or refused.
  std::string many = "/api/x?";
  // Here 200,000 parameters of 4 bytes make 800,000 bytes, which must be read and bound without
  // trouble.
  for (int i = 0; i < 200000; ++i) many += "a=1&";
  EXPECT_EQ(Get(many).status, 200);
  std::string repeated = "/api/x?";
  // At 13 bytes each, 70,000 repeats make 910,000 bytes: still accepted as a header block, but
  // refused in binding because the field takes one value.
  for (int i = 0; i < 70000; ++i) repeated += "catalog_id=1&";
  Answer refused = Get(repeated);
  EXPECT_EQ(refused.status, 400);
  // The message sits inside a JSON string, so its quotes appear with backslashes in the body.
  EXPECT_NE(refused.body.find("too many values for field \\\"catalog_id\\\""), std::string::npos);
}

TEST_F(ServerTest, NotFoundAndRedirects) {
  Serve();
  Answer nf = Get("/store/nosuch");
  EXPECT_EQ(nf.status_line, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(nf.header.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(nf.header.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(nf.body, "404 page not found\n");
  // A path with routes only under other methods: 404, never 405.
  RawConn c(port_);
  ASSERT_TRUE(
      c.Send("GET /body HTTP/1.1\r\nHost: x\r\n\r\nHEAD /body HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(c.Read()->status, 404);
  // The client has to be told that this answers a HEAD, or it would wait for the 19 bytes that
  // Content-Length announces and that are not sent.
  std::optional<Answer> head = c.Read(/*head=*/true);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->status, 404);
  // The length of "404 page not found" and its newline, the body a GET would have got.
  EXPECT_EQ(head->header.Get("Content-Length"), "19");
  // Had the server sent a body after the HEAD, those bytes would stand in front of this answer.
  ASSERT_TRUE(c.Send("GET /echo/still-open HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(c.Read()->body, "still-open");

  struct Case {
    std::string target, location;
  };
  // Doubled slashes, dot segments and a trailing slash are removed from the path, while the query
  // is carried over as written, "%20" included. A target in absolute form loses its scheme and
  // host in the Location.
  const Case cases[] = {
      {"//echo/a", "/echo/a"},
      {"/echo/./a?x=1", "/echo/a?x=1"},
      {"/echo/b/../a", "/echo/a"},
      {"/echo/a/", "/echo/a"},
      {"/echo/a/?q=%20", "/echo/a?q=%20"},
      {"http://example.com//echo/a", "/echo/a"},
  };
  for (const Case& rc : cases) {
    Answer a = Get(rc.target);
    EXPECT_EQ(a.status, 301) << rc.target;
    EXPECT_EQ(a.header.Get("Location"), rc.location) << rc.target;
    EXPECT_EQ(a.body, "");
  }
  // An absolute target whose path needs no change is served directly, and the query does not
  // become part of the variable.
  EXPECT_EQ(Get("http://example.com/echo/abs?x").body, "abs");
}

TEST_F(ServerTest, TheRequestContextAndTheTransportRecord) {
  Options o;
  o.timeout = 5s;
  Serve(std::move(o));
  // The two readings enclose the moment the server set the deadline. With `before` at 0 ms and
  // `after` at 3 ms, a timeout of 5 s must give a deadline between 5000 and 5003 ms.
  Clock::time_point before = Clock::now();
  Answer a = Get("/echo/rec", "x-custom-field: v1\r\nX-CUSTOM-FIELD: v2\r\n");
  Clock::time_point after = Clock::now();
  ASSERT_EQ(a.status, 200);
  Seen s = seen();
  ASSERT_TRUE(s.ctx.has_value());
  ASSERT_TRUE(s.ctx->Deadline().has_value());
  EXPECT_GE(*s.ctx->Deadline(), before + 5s);
  EXPECT_LE(*s.ctx->Deadline(), after + 5s);
  // Cancelled once the handler has returned; the run context is its base.
  EXPECT_TRUE(s.ctx->Done());
  EXPECT_EQ(s.ctx->Err()->Text(), "context canceled");
  ASSERT_NE(s.ctx->Value(kRunValue), nullptr);
  EXPECT_EQ(*s.ctx->Value(kRunValue), "the run");
  EXPECT_EQ(s.kind, "http");
  EXPECT_EQ(s.endpoint, endpoint_);
  EXPECT_EQ(s.operation, "/echo/{name}");
  EXPECT_EQ(s.path_template, "/echo/{name}");
  EXPECT_THAT(s.peer, ::testing::MatchesRegex("127\\.0\\.0\\.1:[0-9]+"));
  // The peer is the client's end of the connection, so its port differs from the one the server
  // listens on.
  EXPECT_NE(s.peer, "127.0.0.1:" + std::to_string(port_));
  EXPECT_EQ(s.request_header.Values("X-Custom-Field"), (std::vector<std::string>{"v1", "v2"}));
  // Two spellings of one name become a single key in canonical form, with the values above in
  // order of arrival.
  EXPECT_EQ(s.request_header.Keys(), (std::vector<std::string>{"Host", "X-Custom-Field"}));
  EXPECT_NE(s.thread, std::this_thread::get_id());

  Answer h = Get("/headers");
  EXPECT_EQ(h.status_line, "HTTP/1.1 202 Accepted");
  EXPECT_EQ(h.header.Values("X-Reply"), (std::vector<std::string>{"one", "two"}));
  // The carriage return and the line feed have each become a space, hence two of them, and no
  // header called Injected comes of it.
  EXPECT_EQ(h.header.Get("X-Split"), "a  Injected: yes");
  EXPECT_EQ(h.header.Get("Injected"), "");
  // The size of "ok", not the 999 that the handler set.
  EXPECT_EQ(h.header.Get("Content-Length"), "2");
  EXPECT_EQ(h.header.Get("Bad Key"), "");
  EXPECT_FALSE(h.header.Get("Date").empty());
}

// Besides zero and a negative value it tries the largest duration, which would overflow if it were
// added to the current time; it too must give no deadline.
TEST_F(ServerTest, ATimeoutOfZeroOrLessMeansNoDeadline) {
  for (auto timeout : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-1s),
                       std::chrono::nanoseconds::max()}) {
    Options o;
    o.timeout = timeout;
    Serve(std::move(o));
    ASSERT_EQ(Get("/echo/x").status, 200);
    ASSERT_TRUE(seen().ctx.has_value());
    EXPECT_FALSE(seen().ctx->Deadline().has_value()) << timeout.count();
    // Called by hand so that each round has a server of its own. The reset lets the fixture's own
    // TearDown find nothing left to stop.
    TearDown();
    server_.reset();
  }
}

TEST_F(ServerTest, TheMiddlewareChainOnTheWire) {
  Options o;
  o.middleware = {middleware::Recovery(logger_), middleware::ServerMetadata(),
                  middleware::ServerTracing(), middleware::requestid::Server()};
  Serve(std::move(o));
  struct Case {
    std::string name, headers, want_trace_id;
  };
  // A usable traceparent supplies the request id, here the 32 digits of its second part. Without
  // one, or with an all-zero trace id or version ff, the id is 32 zeros. The Trace-ID that a
  // client sends is never used.
  const Case cases[] = {
      {"no traceparent", "Trace-ID: client-chosen\r\n", std::string(32, '0')},
      {"valid traceparent",
       "traceparent: 00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01\r\n"
       "Trace-ID: client-chosen\r\n",
       "4bf92f3577b34da6a3ce929d0e0e4736"},
      {"all-zero trace id",
       "traceparent: 00-00000000000000000000000000000000-00f067aa0ba902b7-01\r\n",
       std::string(32, '0')},
      {"version ff", "traceparent: ff-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01\r\n",
       std::string(32, '0')},
  };
  for (const Case& c : cases) {
    // The same metadata name in two spellings, which must end up as one lower-case key with both
    // values in order.
    Answer a = Get("/api/abc", c.headers + "X-Md-Color: blue\r\nx-md-color: red\r\n");
    ASSERT_EQ(a.status, 200) << c.name << ": " << a.body;
    EXPECT_EQ(a.header.Get("Content-Type"), "application/json");
    EXPECT_EQ(a.header.Get("Trace-ID"), "") << c.name;
    Seen s = seen();
    EXPECT_EQ(s.operation, "/ravelin.fixture.Catalogs/GetCatalog");
    EXPECT_EQ(s.trace_id_header, c.want_trace_id) << c.name;
    // Exactly one value: the client's header is replaced, not joined by a second.
    EXPECT_EQ(s.request_header.Values("Trace-ID"), std::vector<std::string>{c.want_trace_id});
    ASSERT_NE(middleware::requestid::FromContext(*s.ctx), nullptr);
    EXPECT_EQ(*middleware::requestid::FromContext(*s.ctx), c.want_trace_id);
    const middleware::Metadata* md = middleware::MetadataFromContext(*s.ctx);
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(md->at("x-md-color"), (std::vector<std::string>{"blue", "red"}));
  }
}

// The middleware does nothing but count, so a zero shows that a request which cannot be bound
// never enters the chain.
TEST_F(ServerTest, BindingFailuresAreAnsweredBeforeAnyMiddleware) {
  std::atomic<int> middleware_runs{0};
  Options o;
  o.middleware = {[&](middleware::Handler next) -> middleware::Handler {
    // `next` is captured by value because it is a parameter of the outer function, which has
    // returned by the time a request runs this.
    return [&, next](const Context& ctx, const google::protobuf::Message& req,
                     google::protobuf::Message* reply) {
      ++middleware_runs;
      return next(ctx, req, reply);
    };
  }};
  Serve(std::move(o));
  Answer a = Get("/api/abc?catalog_id=1&catalog_id=2", "Accept: application/json\r\n");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(
      a.body,
      R"({"code":400,"reason":"CODEC","message":"too many values for field \"catalog_id\": 1, 2","metadata":{}})");
  EXPECT_EQ(middleware_runs, 0);
  EXPECT_EQ(api_calls_, 0);
  // The path variable wins over the query.
  Answer b = Get("/api/abc?catalog_id=xyz");
  EXPECT_EQ(b.status, 200);
  fixture::Envelope want;
  want.mutable_catalog()->set_tag("abc");
  // Marshalled with the JSON codec instead of written out, so the test does not depend on how that
  // codec lays out its text.
  EXPECT_EQ(b.body, encoding::GetCodec("json")->Marshal(want).value());
  EXPECT_EQ(middleware_runs, 1);
}

TEST_F(ServerTest, ErrorsAndEscapedExceptionsAreAnsweredAndServingGoesOn) {
  Options o;
  o.middleware = {middleware::Recovery(logger_)};
  Serve(std::move(o));
  Answer failed = Get("/api/fail");
  EXPECT_EQ(failed.status, 500);
  // A returned error keeps its message and gets code 500 with an empty reason. An exception, by
  // contrast, gets a fixed message, and its own text stays out of the answer.
  EXPECT_EQ(failed.body, R"({"code":500,"reason":"","message":"集群 fail 未找到","metadata":{}})");
  const std::string unknown =
      R"({"code":500,"reason":"UNKNOWN","message":"unknown request error","metadata":{}})";
  // Caught by the recovery step.
  Answer recovered = Get("/api/throw");
  EXPECT_EQ(recovered.status, 500);
  EXPECT_EQ(recovered.body, unknown);
  // Escaping a handler outside any middleware: caught by the server.
  Answer thrown = Get("/throw");
  EXPECT_EQ(thrown.status, 500);
  EXPECT_EQ(thrown.body, unknown);
  EXPECT_EQ(thrown.header.Get("Content-Type"), "application/json");
  EXPECT_EQ(Get("/echo/alive").body, "alive");
  bool logged = false;
  for (const auto& e : logger_->Entries()) {
    // The text of the exception goes to the log together with the method and the path, though the
    // client is not shown it.
    logged = logged || (e.level == log::Level::kError && e.msg == "GET /throw: handler blew up");
  }
  EXPECT_TRUE(logged);
}

TEST_F(ServerTest, AHandlerThatWaitsHoldsUpNothingElse) {
  Options o;
  // A single serving thread, so one held handler uses up the whole pool.
  o.pool = std::make_shared<procs::WorkerPool>(1);
  Serve(std::move(o));
  RawConn blocked(port_);
  ASSERT_TRUE(blocked.Send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Without this the requests below could be served before /block had taken the thread, and would
  // prove nothing.
  blocked_.Wait();
  // The one serving thread waits; the I/O threads and the waiting lane do not.
  EXPECT_EQ(Get("/inline").body, "inline");
  EXPECT_NE(seen().thread, std::this_thread::get_id());
  // The 404 and the redirect come back although the pool has no thread left, so neither depends on
  // it.
  EXPECT_EQ(Get("/nosuch").status, 404);
  EXPECT_EQ(Get("/echo/a/").status, 301);
  EXPECT_EQ(Get("/wait").body, "waited");
  release_.Open();
  EXPECT_EQ(blocked.Read()->body, "released");
}

// The first 404 shows that the route was unknown while the server was already running; the same
// path is then served with no restart.
TEST_F(ServerTest, ARouteAddedWhileServingTakesEffect) {
  Serve();
  EXPECT_EQ(Get("/late").status, 404);
  server_->Route(
      "GET", "/late",
      [](RouteContext& rc) -> Result<void> {
        rc.body() = "late";
        return {};
      },
      Dispatch::kInline);
  EXPECT_EQ(Get("/late").body, "late");
}

TEST_F(ServerTest, StopClosesIdleConnectionsAndLetsRequestsInProgressFinish) {
  Serve();
  RawConn idle(port_);
  RawConn busy(port_);
  // One completed exchange makes sure that this connection has been accepted and is idle, not
  // still waiting to be taken.
  ASSERT_TRUE(idle.Send("GET /echo/a HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(idle.Read()->body, "a");
  ASSERT_TRUE(busy.Send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n"));
  blocked_.Wait();
  // Stop waits for the busy connection, which cannot finish until this thread opens release_, so
  // it has to run elsewhere.
  auto stopped = std::async(std::launch::async, [this] {
    auto [ctx, cancel] = WithTimeout(Context::Background(), testutil::kPatience);
    return server_->Stop(ctx);
  });
  // Checked while /block is still held: idle connections are closed at once and do not wait for
  // the busy ones.
  EXPECT_TRUE(idle.Closed());
  release_.Open();
  std::optional<Answer> a = busy.Read();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->body, "released");
  // The client did not ask for this; the server announces it because it is stopping.
  EXPECT_EQ(a->header.Get("Connection"), "close");
  EXPECT_TRUE(busy.Closed());
  Result<void> r = stopped.get();
  EXPECT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_TRUE(serving_.get().has_value());
  // The result of serving_ has been taken above, so TearDown must find no server.
  server_.reset();
  const std::string port = std::to_string(port_);
  // The full list of messages: an orderly stop logs these two and no warning about either
  // connection.
  EXPECT_EQ(logger_->Messages(),
            (std::vector<std::string>{"[HTTP] server listening on: 127.0.0.1:" + port,
                                      "[HTTP] server stopping"}));
  // The port is free again.
  EXPECT_TRUE(Listen("tcp", "127.0.0.1:" + port).has_value());
}

TEST_F(ServerTest, StopGivesUpWhenItsContextEnds) {
  Serve();
  RawConn busy(port_);
  ASSERT_TRUE(busy.Send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n"));
  blocked_.Wait();
  // The handler is held until release_ opens further down, so this context is bound to end first.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 50ms);
  Result<void> r = server_->Stop(ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "context deadline exceeded");
  // Start returns too, although a handler is still running on the pool.
  EXPECT_TRUE(serving_.get().has_value());
  release_.Open();
  // The handler still uses the fixture's gates, so the test may not end before it is through with
  // them.
  passed_.Wait();
  server_.reset();
}

TEST_F(ServerTest, StartFailsWhenTheListenerCannotOpen) {
  // Kept open for the whole test, so its address stays in use for the first case.
  Result<Listener> taken = Listen("tcp", "127.0.0.1:0");
  ASSERT_TRUE(taken.has_value());
  // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the
  // X's.
  char dir[] = "/tmp/server_test.XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string sock = std::string(dir) + "/http.sock";
  struct Case {
    std::string network, address, want;
  };
  const Case cases[] = {
      {"tcp", taken->address(),
       "listen tcp " + taken->address() + ": bind: address already in use"},
      {"tcp", "127.0.0.1", "listen tcp 127.0.0.1: address 127.0.0.1: missing port in address"},
      {"udp", "127.0.0.1:0", "listen udp: unknown network udp"},
      {"unix", sock, "failed to extract port: " + sock},
  };
  for (const Case& c : cases) {
    Options o;
    o.network = c.network;
    o.address = c.address;
    o.logger = logger_;
    o.pool = pool_;
    // Built here and not through Serve, so server_ stays null and TearDown has nothing to do.
    Server s(std::move(o));
    Result<void> r = s.Start(Context::Background());
    ASSERT_FALSE(r.has_value()) << c.network;
    EXPECT_EQ(r.error().Text(), c.want);
  }
  struct stat st {};
  // In the unix case the listener can be opened but has no port to report. The socket's file must
  // be gone again, and rmdir, which refuses a directory that is not empty, confirms that nothing
  // else was left.
  EXPECT_NE(::stat(sock.c_str(), &st), 0);
  EXPECT_EQ(::rmdir(dir), 0);
  EXPECT_TRUE(logger_->Messages().empty());
}

// Start is called on the test's own thread: if it began to serve in spite of the earlier Stop, the
// test would hang here.
TEST_F(ServerTest, StartAfterStopReturnsAtOnce) {
  Options o;
  o.address = "127.0.0.1:0";
  o.logger = logger_;
  o.pool = pool_;
  Server s(std::move(o));
  EXPECT_TRUE(s.Stop(Context::Background()).has_value());
  EXPECT_TRUE(s.Start(Context::Background()).has_value());
}

TEST_F(ServerTest, HostileBodies) {
  Serve();
  server_->Route(
      "POST", "/catalog",
      Unary<fixture::Envelope, fixture::Empty>(
          server_->Middleware(), "/ravelin.fixture.Catalogs/CreateCatalog", Binding::kBody,
          [this](const Context&, const fixture::Envelope&) -> Result<fixture::Empty> {
            ++api_calls_;
            return fixture::Empty();
          }));
  // The first three nest 100,000 levels deep, which could exhaust the stack of a parser that
  // recursed without a limit. The last repeats a key after a value of 1,048,576 bytes. Each must
  // come back as an ordinary 400 from the codec.
  const std::string bodies[] = {
      std::string(100000, '['),
      "{\"catalog\":" + std::string(100000, '{'),
      std::string(100000, '{') + std::string(100000, '}'),
      "{\"catalog\":{\"tag\":\"" + std::string(1 << 20, 'a') + "\",\"tag\":\"x\"}}",
  };
  for (const std::string& body : bodies) {
    RawConn c(port_);
    ASSERT_TRUE(
        c.Send("POST /catalog HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
               "Content-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body));
    std::optional<Answer> a = c.Read();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->status, 400) << body.substr(0, 40);
    EXPECT_NE(a->body.find(R"("reason":"CODEC","message":"body unmarshal )"), std::string::npos)
        << a->body.substr(0, 200);
  }
  // None of the bodies got as far as the handler.
  EXPECT_EQ(api_calls_, 0);
}

}  // namespace
}  // namespace ravelin::transport::http
