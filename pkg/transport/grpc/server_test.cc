// The server's life: its listening socket, Start and Stop, the health status across them,
// and handlers that block.

#include "pkg/transport/grpc/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "errors/errors.pb.h"
#include "grpc/health/v1/health.pb.h"
#include "pkg/procs/pool.h"
#include "pkg/testutil/capture_logger.h"
#include "pkg/testutil/eventually.h"
#include "pkg/transport/grpc/testing/client.h"
#include "pkg/transport/grpc/testing/running_server.h"

namespace ravelin::transport::grpc {
namespace {

namespace pb = google::protobuf;
using ::grpc::StatusCode;
using ::grpc::health::v1::HealthCheckRequest;
using ::grpc::health::v1::HealthCheckResponse;
using testing::Call;
using ::testing::MatchesRegex;
using testing::RunningServer;

constexpr char kCheck[] = "/grpc.health.v1.Health/Check";
constexpr char kWatch[] = "/grpc.health.v1.Health/Watch";

// A gate that handlers wait at until the test opens it.
class Gate {
 public:
  // Waits until opened, or until `ctx` ends when `honour` is set.
  Result<void> Wait(const Context& ctx, bool honour) {
    ++waiting_;
    std::unique_lock lock(mu_);
    while (!open_) {
      if (honour && ctx.Done()) {
        ++gave_up_;
        return Fail(*ctx.Err());
      }
      cv_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return {};
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  int waiting() const { return waiting_.load(); }
  // How many waits ended because their context did.
  int gave_up() const { return gave_up_.load(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  std::atomic<int> waiting_{0};
  std::atomic<int> gave_up_{0};
};

// "test.v1.Gated": Hold waits at the gate on the lane for waiting tasks (code 1: honouring
// its context), Quick answers at once on the serving lane.
ServiceDesc GatedService(std::shared_ptr<Gate> gate) {
  const auto* status = &::errors::Status::default_instance();
  middleware::Handler hold = [gate](const Context& ctx, const pb::Message& req, pb::Message*) {
    return gate->Wait(ctx, static_cast<const ::errors::Status&>(req).code() == 1);
  };
  middleware::Handler quick = [](const Context&, const pb::Message&, pb::Message*) -> Result<void> {
    return {};
  };
  return ServiceDesc{.name = "test.v1.Gated",
                     .methods = {MethodDesc{"Hold", status, status, hold, Dispatch::kWait},
                                 MethodDesc{"Quick", status, status, quick}},
                     .streams = {}};
}

class ServerTest : public ::testing::Test {
 protected:
  std::shared_ptr<Server> Make(std::vector<ServerOption> extra = {}) {
    std::vector<ServerOption> opts = {Address("127.0.0.1:0"), Logger(logger_), Pool(pool_)};
    for (auto& o : extra) opts.push_back(std::move(o));
    auto srv = NewServer(std::move(opts));
    srv->RegisterService(GatedService(gate_));
    return srv;
  }

  std::shared_ptr<testutil::CaptureLogger> logger_ = std::make_shared<testutil::CaptureLogger>();
  std::shared_ptr<procs::WorkerPool> pool_ = std::make_shared<procs::WorkerPool>(2);
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

::grpc::Status Check(::grpc::Channel& ch, const std::string& service, HealthCheckResponse* out) {
  HealthCheckRequest req;
  req.set_service(service);
  return Call(ch, kCheck, req, out);
}

TEST_F(ServerTest, DefaultsAndSettings) {
  Settings defaults = NewServer({Logger(logger_), Pool(pool_)})->settings();
  EXPECT_EQ(defaults.network, "tcp");
  EXPECT_EQ(defaults.address, ":0");
  EXPECT_EQ(defaults.timeout, std::chrono::seconds(1));
  Settings set = NewServer({Network("tcp4"), Address("127.0.0.1:0"),
                            Timeout(std::chrono::seconds(0)), Logger(logger_), Pool(pool_)})
                     ->settings();
  EXPECT_EQ(set.network, "tcp4");
  EXPECT_EQ(set.address, "127.0.0.1:0");
  EXPECT_EQ(set.timeout, std::chrono::seconds(0));
}

// The socket is bound and listening as soon as the endpoint is asked for, before Start, and
// it is the server's alone.
TEST_F(ServerTest, TheListenerIsBoundBeforeStartAndNotShared) {
  auto first = Make();
  auto ep = first->Endpoint();
  ASSERT_TRUE(ep.has_value()) << ep.error().Text();
  EXPECT_THAT(*ep, MatchesRegex("grpc://127\\.0\\.0\\.1:[0-9]+"));
  EXPECT_EQ(*first->Endpoint(), *ep);
  std::string port = ep->substr(ep->rfind(':') + 1);

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);

  auto second = Make({Address("127.0.0.1:" + port)});
  auto taken = second->Endpoint();
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().Text(),
            "listen tcp 127.0.0.1:" + port + ": bind: address already in use");
  Result<void> start = second->Start(Context::Background());
  ASSERT_FALSE(start.has_value());
  EXPECT_EQ(start.error().Text(), taken.error().Text());

  // The port stays the first server's while it serves.
  RunningServer run(first);
  HealthCheckResponse health;
  EXPECT_TRUE(Check(run.channel(), "", &health).ok());
  EXPECT_FALSE(Make({Address("127.0.0.1:" + port)})->Endpoint().has_value());
}

TEST_F(ServerTest, ListenFailures) {
  struct Case {
    std::string network;
    std::string address;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"udp", ":0", "listen udp: unknown network udp"},
      {"unix", "/tmp/ravelin.sock", "failed to extract port: /tmp/ravelin.sock"},
      {"tcp", "127.0.0.1", "listen tcp 127.0.0.1: address 127.0.0.1: missing port in address"},
      {"tcp4", "[::1]:0", "listen tcp4 [::1]:0: address ::1: no suitable address found"},
      {"tcp", "192.0.2.1:0", "listen tcp 192.0.2.1:0: bind: cannot assign requested address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.network + " " + c.address);
    auto ep = Make({Network(c.network), Address(c.address)})->Endpoint();
    ASSERT_FALSE(ep.has_value());
    EXPECT_EQ(ep.error().Text(), c.error);
  }
}

// With the default address the server listens on every address, and logs the port it got.
TEST_F(ServerTest, TheDefaultAddressListensEverywhere) {
  auto srv = NewServer({Logger(logger_), Pool(pool_)});
  RunningServer run(srv);
  ASSERT_FALSE(run.host_port().empty());
  std::string port = run.host_port().substr(run.host_port().rfind(':') + 1);
  auto msgs = logger_->Messages();
  ASSERT_FALSE(msgs.empty());
  EXPECT_THAT(msgs[0],
              MatchesRegex("\\[gRPC\\] server listening on: (\\[::\\]|0\\.0\\.0\\.0):" + port));
  auto ch = testing::Dial("127.0.0.1:" + port);
  HealthCheckResponse health;
  EXPECT_TRUE(Check(*ch, "", &health).ok());
  EXPECT_TRUE(run.Stop().has_value());
}

// Without HealthPerService the health service knows the server as a whole alone.
TEST_F(ServerTest, HealthKnowsOnlyTheServerByDefault) {
  RunningServer run(Make());
  HealthCheckResponse health;
  EXPECT_TRUE(Check(run.channel(), "", &health).ok());
  ::grpc::Status st = Check(run.channel(), "test.v1.Gated", &health);
  EXPECT_EQ(st.error_code(), ::grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(st.error_message(), "unknown service");
  EXPECT_TRUE(run.Stop().has_value());
}

TEST_F(ServerTest, HealthAcrossStartAndStop) {
  auto srv = Make({HealthPerService()});
  EXPECT_EQ(srv->health().Get(), HealthCheckResponse::NOT_SERVING);
  RunningServer run(srv);

  // The server as a whole and each service registered on it answer with one status.
  const std::vector<std::string> known = {"", "test.v1.Gated"};
  HealthCheckResponse health;
  ::grpc::Status st;
  for (const std::string& name : known) {
    st = Check(run.channel(), name, &health);
    ASSERT_TRUE(st.ok()) << name << ": " << st.error_message();
    EXPECT_EQ(health.status(), HealthCheckResponse::SERVING) << name;
  }
  for (std::string name : {"test.v1.Unlisted", "grpc.health.v1.Health", "x"}) {
    st = Check(run.channel(), name, &health);
    EXPECT_EQ(st.error_code(), StatusCode::NOT_FOUND) << name;
    EXPECT_EQ(st.error_message(), "unknown service") << name;
  }

  // Watch: the current status, then each change; an unknown name gets SERVICE_UNKNOWN and
  // stays open. Neither holds up the stop.
  std::vector<std::unique_ptr<::grpc::ClientContext>> known_ctx;
  std::vector<std::unique_ptr<::grpc::ClientReader<HealthCheckResponse>>> watch_known;
  for (const std::string& name : known) {
    HealthCheckRequest req;
    req.set_service(name);
    known_ctx.push_back(std::make_unique<::grpc::ClientContext>());
    watch_known.push_back(testing::ServerStream<HealthCheckResponse>(run.channel(), kWatch,
                                                                     known_ctx.back().get(), req));
  }
  ::grpc::ClientContext other_ctx;
  HealthCheckRequest other;
  other.set_service("test.v1.Unlisted");
  auto watch_other =
      testing::ServerStream<HealthCheckResponse>(run.channel(), kWatch, &other_ctx, other);
  for (size_t i = 0; i < known.size(); ++i) {
    ASSERT_TRUE(watch_known[i]->Read(&health)) << known[i];
    EXPECT_EQ(health.status(), HealthCheckResponse::SERVING) << known[i];
  }
  ASSERT_TRUE(watch_other->Read(&health));
  EXPECT_EQ(health.status(), HealthCheckResponse::SERVICE_UNKNOWN);

  // A call in progress keeps the stop waiting, and sees the status change meanwhile.
  std::promise<::grpc::Status> held;
  std::thread caller([&] {
    ::errors::Status reply;
    held.set_value(Call(run.channel(), "/test.v1.Gated/Hold", ::errors::Status(), &reply));
  });
  ASSERT_TRUE(testutil::Eventually([&] { return gate_->waiting() == 1; }));
  std::promise<Result<void>> stopped;
  std::thread stopper([&] { stopped.set_value(run.Stop(std::chrono::seconds(30))); });

  for (size_t i = 0; i < known.size(); ++i) {
    ASSERT_TRUE(watch_known[i]->Read(&health)) << known[i];
    EXPECT_EQ(health.status(), HealthCheckResponse::NOT_SERVING) << known[i];
  }
  EXPECT_EQ(srv->health().Get(), HealthCheckResponse::NOT_SERVING);
  for (size_t i = 0; i < known.size(); ++i) {
    EXPECT_FALSE(watch_known[i]->Read(&health)) << known[i];
    EXPECT_TRUE(watch_known[i]->Finish().ok()) << known[i];
  }
  EXPECT_FALSE(watch_other->Read(&health));
  EXPECT_TRUE(watch_other->Finish().ok());
  auto stop_done = stopped.get_future();
  EXPECT_EQ(stop_done.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_FALSE(logger_->WaitFor("[gRPC] server stopping", std::chrono::milliseconds(0)));

  gate_->Open();
  EXPECT_TRUE(held.get_future().get().ok());
  EXPECT_TRUE(stop_done.get().has_value());
  stopper.join();
  caller.join();
  ASSERT_TRUE(run.start_result().has_value());
  EXPECT_TRUE(run.start_result()->has_value());
  EXPECT_EQ(logger_->Messages(),
            (std::vector<std::string>{"[gRPC] server listening on: " + run.host_port(),
                                      "[gRPC] server stopping"}));
}

// A stop while streams are being opened and read: every stream ends and the stop returns. A
// stream's read holds its call's lock while it hands the request to the pool, and the stop
// holds the dispatcher's lock while it ends each call: neither may ever wait for the other's
// lock while holding its own.
TEST_F(ServerTest, AStopWhileStreamsAreOpenedAndReadEndsThemAll) {
  constexpr int kRounds = 5;
  constexpr int kStreams = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    RunningServer run(Make());
    std::atomic<int> first_replies = 0;
    struct End {
      bool read = false;  // the stream's first reply came
      ::grpc::Status status;
    };
    std::vector<End> ends(kStreams);
    std::vector<std::thread> watchers;
    for (int i = 0; i < kStreams; ++i) {
      watchers.emplace_back([&, i] {
        ::grpc::ClientContext ctx;
        ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
        auto watch = testing::ServerStream<HealthCheckResponse>(run.channel(), kWatch, &ctx,
                                                                HealthCheckRequest());
        HealthCheckResponse health;
        ends[i].read = watch->Read(&health);
        if (ends[i].read) ++first_replies;
        while (watch->Read(&health)) {
        }
        ends[i].status = watch->Finish();
      });
    }
    // One stream at least has been read; the others may be anywhere in their opening.
    EXPECT_TRUE(testutil::Eventually([&] { return first_replies > 0; }));
    EXPECT_TRUE(run.Stop(std::chrono::seconds(30)).has_value());
    for (std::thread& t : watchers) t.join();
    for (const End& end : ends) {
      // A stream that was served is ended by the stop; one that was not may also have been
      // refused or dropped by grpc++ as the server went away.
      if (end.read) {
        EXPECT_TRUE(end.status.ok()) << end.status.error_message();
      } else {
        EXPECT_THAT(
            end.status.error_code(),
            ::testing::AnyOf(StatusCode::OK, StatusCode::UNAVAILABLE, StatusCode::CANCELLED))
            << end.status.error_message();
      }
    }
  }
}

// When the stop may wait no longer, the calls still running are cancelled, whether or not
// their handlers heed their contexts.
TEST_F(ServerTest, TheStopsDeadlineCancelsWhatIsLeft) {
  auto srv = Make({Timeout(std::chrono::seconds(0))});
  RunningServer run(srv);
  std::vector<std::future<::grpc::Status>> calls;
  for (int honour : {0, 1}) {
    calls.push_back(std::async(std::launch::async, [&, honour] {
      ::errors::Status req;
      req.set_code(honour);
      ::errors::Status reply;
      return Call(run.channel(), "/test.v1.Gated/Hold", req, &reply);
    }));
  }
  ASSERT_TRUE(testutil::Eventually([&] { return gate_->waiting() == 2; }));
  EXPECT_TRUE(run.Stop(std::chrono::milliseconds(200)).has_value());
  // Cancelled on the server; the client may see the connection close first.
  for (auto& c : calls) {
    EXPECT_THAT(c.get().error_code(),
                ::testing::AnyOf(StatusCode::CANCELLED, StatusCode::UNAVAILABLE));
  }
  // The handler that honoured its context had returned before the stop did; the one that
  // ignored it was given up on.
  EXPECT_EQ(gate_->gave_up(), 1);
  EXPECT_EQ(logger_->Messages().back(), "[gRPC] server stopping");
  EXPECT_TRUE(
      logger_->WaitFor("[gRPC] a handler still runs after the stop's deadline; not waiting for it",
                       std::chrono::milliseconds(0)));
  gate_->Open();  // the handler that ignored its context ends on its own
}

TEST_F(ServerTest, StopBeforeStartMeansStartDoesNotServe) {
  auto srv = Make();
  ASSERT_TRUE(srv->Endpoint().has_value());
  EXPECT_TRUE(srv->Stop(Context::Background()).has_value());
  EXPECT_TRUE(srv->Start(Context::Background()).has_value());
  EXPECT_EQ(srv->health().Get(), HealthCheckResponse::NOT_SERVING);
  EXPECT_TRUE(logger_->Messages().empty());
}

// Calls that wait (a create stuck on the reload) never hold the threads that the other calls
// need, even with a pool of one thread.
TEST_F(ServerTest, WaitingCallsDoNotStarveTheOthers) {
  pool_ = std::make_shared<procs::WorkerPool>(1);
  auto srv = Make({Timeout(std::chrono::seconds(0))});
  RunningServer run(srv);
  std::vector<std::future<::grpc::Status>> stuck;
  for (int i = 0; i < 8; ++i) {
    stuck.push_back(std::async(std::launch::async, [&] {
      ::errors::Status reply;
      return Call(run.channel(), "/test.v1.Gated/Hold", ::errors::Status(), &reply);
    }));
  }
  ASSERT_TRUE(testutil::Eventually([&] { return gate_->waiting() == 8; }));
  HealthCheckResponse health;
  ::grpc::Status st = Check(run.channel(), "", &health);
  EXPECT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(health.status(), HealthCheckResponse::SERVING);
  ::errors::Status reply;
  EXPECT_TRUE(Call(run.channel(), "/test.v1.Gated/Quick", ::errors::Status(), &reply).ok());
  gate_->Open();
  for (auto& s : stuck) EXPECT_TRUE(s.get().ok());
}

// A client that gives up ends its call's context, so a handler that heeds it stops waiting.
TEST_F(ServerTest, AClientCancellationEndsTheCallsContext) {
  auto srv = Make({Timeout(std::chrono::seconds(0))});
  RunningServer run(srv);
  ::grpc::ClientContext cctx;
  cctx.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(300));
  ::errors::Status req;
  req.set_code(1);
  ::errors::Status reply;
  ::grpc::Status st = Call(run.channel(), "/test.v1.Gated/Hold", req, &reply, &cctx);
  EXPECT_EQ(st.error_code(), StatusCode::DEADLINE_EXCEEDED);
  // The gate is still shut: the handler can only have returned through its context.
  EXPECT_TRUE(testutil::Eventually([&] { return gate_->gave_up() == 1; }));
}

}  // namespace
}  // namespace ravelin::transport::grpc
