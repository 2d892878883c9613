// How the running agent ends: the orderly stop on each stop signal, the failures of a run
// and of its stop, signals that come before the servers start, and requests caught by a stop.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/fsys/unique_fd.h"
#include "pkg/testutil/eventually.h"
#include "pkg/transport/http/testing/raw_client.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/worked_example.h"

namespace ravelin::e2e {
namespace {

using fsys::testing::ReadFile;
using ::testing::ElementsAre;

constexpr char kHttpStopping[] = "[HTTP] server stopping";
constexpr char kGrpcStopping[] = "[gRPC] server stopping";
constexpr char kCleanUp[] = "closing the data resources";
constexpr char kLoaderClosed[] = "watcher's ctx cancel : context canceled";

// The messages after the last "listening on" line.
std::vector<std::string> AfterListening(const std::vector<std::string>& messages) {
  auto last = std::find_if(messages.rbegin(), messages.rend(), [](const std::string& m) {
    return m.find("] server listening on: ") != std::string::npos;
  });
  return {last.base(), messages.end()};
}

// Whether `messages` end as those of an agent that stopped: each server's stop line once, in
// either order since the servers stop side by side, then the clean-up's line and the
// loader's, last.
::testing::AssertionResult EndsInOrder(const std::vector<std::string>& messages) {
  const auto once = [&](std::string_view msg) {
    return std::count(messages.begin(), messages.end(), msg) == 1;
  };
  if (messages.size() >= 4 && once(kHttpStopping) && once(kGrpcStopping) &&
      std::vector<std::string>(messages.end() - 2, messages.end()) ==
          std::vector<std::string>{kCleanUp, kLoaderClosed}) {
    return ::testing::AssertionSuccess();
  }
  std::string all;
  for (const std::string& m : messages) all += "\n  " + m;
  return ::testing::AssertionFailure() << "not the end of an orderly stop:" << all;
}

// The position of `msg` among `messages`, or -1.
int IndexOf(const std::vector<std::string>& messages, std::string_view msg) {
  auto it = std::find(messages.begin(), messages.end(), msg);
  return it == messages.end() ? -1 : static_cast<int>(it - messages.begin());
}

class StopSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(StopSignalTest, StopsInOrderAndEndsWithZero) {
  Scratch scratch;
  auto agent = Agent::Start({"-conf", scratch.WriteConfig({})}, scratch.systemctl());
  ASSERT_NE(agent, nullptr);
  ASSERT_TRUE(agent->WaitListening()) << agent->Output();
  ASSERT_TRUE(agent->Signal(GetParam()));
  exec::ExitState state = agent->Wait();
  EXPECT_EQ(state.code, 0) << agent->Output();
  const std::vector<std::string> after = AfterListening(agent->Messages());
  EXPECT_EQ(after.size(), 4u);
  EXPECT_TRUE(EndsInOrder(after));
  // Nothing but log lines: no error text.
  EXPECT_EQ(agent->Lines().back().msg, kLoaderClosed) << agent->Output();
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGQUIT),
                         [](const auto& p) { return std::string(sigabbrev_np(p.param)); });

TEST(LifecycleTest, GrpcAddressInUseEndsWithTwoBeforeHttpIsTried) {
  // Both addresses are taken: had the HTTP one been tried first, its error would show.
  HeldPort grpc = HoldPort();
  HeldPort http = HoldPort();
  Scratch scratch;
  ServerConfig config;
  config.grpc_addr = "127.0.0.1:" + std::to_string(grpc.port);
  config.http_addr = "127.0.0.1:" + std::to_string(http.port);
  auto agent = Agent::Start({"-conf", scratch.WriteConfig(config)}, scratch.systemctl());
  ASSERT_NE(agent, nullptr);
  exec::ExitState state = agent->Wait();
  EXPECT_EQ(state.code, 2) << agent->Output();

  const std::vector<Line> lines = agent->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().text,
            "listen tcp 127.0.0.1:" + std::to_string(grpc.port) + ": bind: address already in use");
  const std::vector<std::string> messages = agent->Messages();
  EXPECT_THAT(messages, ElementsAre(kCleanUp, kLoaderClosed)) << agent->Output();
}

TEST(LifecycleTest, RequestOutlastingTheStopDeadlineEndsWithTwo) {
  // The reload never ends and, with no time limit on requests, neither does the HTTP create
  // that runs it; a gRPC create waits behind it for the reload lock.
  Scratch scratch;
  ServerConfig config;
  config.timeout = "0s";
  scratch.systemctl().Close();
  auto agent = Agent::Start({"-conf", scratch.WriteConfig(config)}, scratch.systemctl());
  ASSERT_NE(agent, nullptr);
  ASSERT_TRUE(agent->WaitListening()) << agent->Output();
  const std::string file = scratch.Path("ldirectord.cf");
  HttpReply create;
  std::thread client([&] {
    create = Curl("POST", agent->HttpUrl("/ipvs/cluster"), WorkedExampleRequest(file),
                  {"Content-Type: application/json"});
  });
  ASSERT_TRUE(testutil::Eventually([&] { return !scratch.systemctl().Calls().empty(); }));
  Result<exec::Process> waiting =
      exec::Start("/usr/bin/python3", GrpcSuiteArgs(*agent, scratch, "WaitingCreateTest"));
  ASSERT_TRUE(waiting.has_value()) << waiting.error().Text();
  // Each create logs its VIP twice before it asks for the lock.
  ASSERT_TRUE(testutil::Eventually([&] {
    const std::vector<std::string> m = agent->Messages();
    return std::count(m.begin(), m.end(), "Creating IPVS cluster: VIP=192.0.2.10") == 4;
  })) << agent->Output();

  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_TRUE(agent->Signal(SIGTERM));
  ASSERT_TRUE(agent->WaitForMessage(kHttpStopping)) << agent->Output();
  // Later signals change nothing: the stop still takes its whole deadline.
  ASSERT_TRUE(agent->Signal(SIGTERM));
  ASSERT_TRUE(agent->Signal(SIGINT));
  ASSERT_TRUE(agent->Signal(SIGQUIT));
  exec::ExitState state = agent->Wait();
  const auto stopped_after = std::chrono::steady_clock::now() - signalled;
  client.join();

  EXPECT_EQ(state.code, 2) << agent->Output();
  EXPECT_GE(stopped_after, std::chrono::seconds(10));
  const std::vector<Line> lines = agent->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().text, "context deadline exceeded") << agent->Output();
  EXPECT_NE(create.status, 200) << Describe(create);
  // The gRPC server's stop gave up on its call at the deadline, which ended the wait. The
  // stop does not wait for the call's handler to see that, so its line may come as late as
  // after the clean-up's.
  std::vector<std::string> after = AfterListening(agent->Messages());
  const auto gave_up = std::find(after.begin(), after.end(),
                                 "Failed to acquire ldirectord reload lock: context canceled");
  ASSERT_NE(gave_up, after.end()) << agent->Output();
  after.erase(gave_up);
  // So may the lines of the create that held the lock, whose reload the deadline ended: its
  // handler runs on, and the first error line of a process also reads the stack-trace tables
  // before it is written (on 2 CPUs it came after the clean-up's).
  std::erase_if(after, [](const std::string& m) {
    return m.starts_with("Failed to reload ldirectord service");
  });
  EXPECT_TRUE(EndsInOrder(after));
  EXPECT_THAT(after, ::testing::Contains("Generated ldirectord config: " + file).Times(1));

  std::string report;
  for (;;) {
    auto line = waiting->ReadLine(Context::Background());
    if (!line || !*line) break;
    report += **line + "\n";
  }
  Result<exec::ExitState> python = waiting->Wait(Context::Background());
  ASSERT_TRUE(python.has_value()) << python.error().Text();
  EXPECT_EQ(python->code, 0) << report;
}

class SignalBeforeServingTest : public ::testing::TestWithParam<int> {};

TEST_P(SignalBeforeServingTest, EndsTheProcessByItsDefaultAction) {
  // The configuration is a FIFO: the agent blocks reading it, its logger installed and
  // nothing else started, until a writer closes it.
  Scratch scratch;
  const std::string conf = scratch.Path("conf");
  ASSERT_EQ(::mkdir(conf.c_str(), 0755), 0);
  const std::string fifo = conf + "/config.yaml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto agent = Agent::Start({"-debug", "-conf", conf}, scratch.systemctl());
  ASSERT_NE(agent, nullptr);
  // Opening the FIFO without waiting succeeds only once the agent has it open for reading.
  fsys::UniqueFd writer;
  ASSERT_TRUE(testutil::Eventually([&] {
    writer.Reset(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    return writer.get() >= 0;
  }));

  const uint64_t stop = SignalBit(SIGTERM) | SignalBit(SIGINT) | SignalBit(SIGQUIT);
  EXPECT_EQ(agent->CaughtSignals() & stop, 0u);

  ASSERT_TRUE(agent->Signal(GetParam()));
  exec::ExitState state = agent->Wait();
  EXPECT_EQ(state.signal, GetParam()) << agent->Output();
  EXPECT_EQ(IndexOf(agent->Messages(), kCleanUp), -1) << agent->Output();
}

// SIGQUIT's default action would leave a core file behind.
INSTANTIATE_TEST_SUITE_P(Signals, SignalBeforeServingTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& p) { return std::string(sigabbrev_np(p.param)); });

TEST(LifecycleTest, WithoutHttpGrpcServesAloneAndTheCheckerRuns) {
  Scratch scratch;
  ServerConfig config;
  config.http = false;
  auto agent = Agent::Start({"-debug", "-conf", scratch.WriteConfig(config)}, scratch.systemctl());
  ASSERT_NE(agent, nullptr);
  ASSERT_TRUE(agent->WaitListening(/*http=*/false)) << agent->Output();
  ASSERT_TRUE(agent->WaitForMessage("health check --> component: Data, status: UP"))
      << agent->Output();
  ASSERT_TRUE(agent->Signal(SIGTERM));
  EXPECT_EQ(agent->Wait().code, 0) << agent->Output();

  const std::vector<std::string> messages = agent->Messages();
  for (const std::string& m : messages) {
    EXPECT_EQ(m.find("[HTTP]"), std::string::npos) << m;
  }
  // The health server is never started or stopped, so its checker runs to the end.
  EXPECT_EQ(IndexOf(messages, "stop health checker"), -1) << agent->Output();
  ASSERT_GE(messages.size(), 3u) << agent->Output();
  const std::vector<std::string> tail(messages.end() - 3, messages.end());
  EXPECT_THAT(tail, ElementsAre(kGrpcStopping, kCleanUp, kLoaderClosed)) << agent->Output();
}

// One HTTP exchange on a connection of its own, written by hand so that a request can be
// sent in parts.
class RawHttp {
 public:
  explicit RawHttp(int port)
      : fd_(transport::http::testing::ConnectLoopback(port)), connected_(fd_.get() >= 0) {}
  bool Send(std::string_view bytes) {
    return connected_ && ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                             static_cast<ssize_t>(bytes.size());
  }
  // Everything the server sends until it closes the connection.
  std::string ReadAll() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd_.get(), buf, sizeof buf, 0)) > 0;) out.append(buf, n);
    return out;
  }

 private:
  fsys::UniqueFd fd_;
  bool connected_;
};

// A create that the stop caught either completed (answered 200, its file written and
// reloaded) or had no effect (no answer, no file).
void ExpectWholeOrNothing(const std::string& what, int status, const std::string& file) {
  struct stat st {};
  if (status == 200) {
    EXPECT_EQ(ReadFile(file), ReadFile(kWorkedExampleFile)) << what;
  } else {
    EXPECT_EQ(status, 0) << what << ": answered, but not with success";
    EXPECT_NE(::stat(file.c_str(), &st), 0) << what << ": a refused create wrote its file";
  }
}

TEST(LifecycleTest, CreatesCaughtByTheStopCompleteOrHaveNoEffect) {
  Scratch scratch;
  scratch.systemctl().Close();
  auto agent = Agent::Start({"-conf", scratch.WriteConfig({})}, scratch.systemctl());
  ASSERT_NE(agent, nullptr);
  ASSERT_TRUE(agent->WaitListening()) << agent->Output();
  auto create = [&agent](const std::string& file, HttpReply* reply) {
    return std::thread([&agent, file, reply] {
      *reply = Curl("POST", agent->HttpUrl("/ipvs/cluster"), WorkedExampleRequest(file),
                    {"Content-Type: application/json"});
    });
  };

  // The first create is reloading when the stop begins. The second has sent its head and
  // part of its body by then, and the rest after the stop has begun. The third connects
  // after that.
  const std::string first_file = scratch.Path("first/ldirectord.cf");
  const std::string midway_file = scratch.Path("midway/ldirectord.cf");
  const std::string late_file = scratch.Path("late/ldirectord.cf");
  HttpReply first;
  std::thread first_client = create(first_file, &first);
  ASSERT_TRUE(testutil::Eventually([&] { return !scratch.systemctl().Calls().empty(); }));
  const std::string body = WorkedExampleRequest(midway_file);
  RawHttp midway(agent->http_port());
  ASSERT_TRUE(
      midway.Send("POST /ipvs/cluster HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  "Content-Type: application/json\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10)));
  // A moment for the server to read them; if it has not, the checks below hold all the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(agent->Signal(SIGTERM));
  ASSERT_TRUE(agent->WaitForMessage(kHttpStopping)) << agent->Output();
  const bool midway_sent = midway.Send(body.substr(10));
  HttpReply late;
  std::thread late_client = create(late_file, &late);
  scratch.systemctl().Open();
  first_client.join();
  late_client.join();
  const std::string midway_answer = midway.ReadAll();
  EXPECT_EQ(agent->Wait().code, 0) << agent->Output();

  EXPECT_EQ(first.status, 200) << Describe(first);
  EXPECT_EQ(ReadFile(first_file), ReadFile(kWorkedExampleFile));
  const int midway_status = midway_sent && midway_answer.starts_with("HTTP/1.1 ")
                                ? std::atoi(midway_answer.c_str() + 9)
                                : 0;
  ExpectWholeOrNothing("midway", midway_status, midway_file);
  ExpectWholeOrNothing("late", late.status, late_file);
  const size_t completed = 1 + (midway_status == 200) + (late.status == 200);
  EXPECT_EQ(scratch.systemctl().Calls().size(), completed);
}

}  // namespace
}  // namespace ravelin::e2e
