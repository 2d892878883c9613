// What large bodies leave behind in the real binary, read from /proc/PID/status: a body sent
// to a path without a route is never held, and keep-alive connections that each sent a large
// body to a real route give its room back once answered.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pkg/testutil/eventually.h"
#include "pkg/transport/http/testing/raw_client.h"
#include "tests/e2e/harness.h"

namespace ravelin::e2e {
namespace {

using transport::http::testing::Answer;
using transport::http::testing::RawConn;

constexpr uint64_t kMiB = 1 << 20;

// A field of /proc/PID/status in bytes ("VmRSS", "VmHWM"); 0 when it cannot be read.
uint64_t StatusBytes(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// `field` ("VmHWM", "VmRSS") once start-up is over, which may come after the ports listen (the
// first health check runs meanwhile). Taken when the figure has not moved for half a second
// (at most a few seconds).
uint64_t Settled(pid_t pid, const std::string& field) {
  uint64_t last = StatusBytes(pid, field);
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const uint64_t now = StatusBytes(pid, field);
    if (now == last) break;
    last = now;
  }
  return last;
}

class HttpMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The agent is built alike: its sanitizer keeps freed blocks and shadows every page.
    GTEST_SKIP() << "the sanitizer's allocator and shadow memory make resident sizes meaningless";
#endif
    agent_ = Agent::Start({"-conf", scratch_.WriteConfig({})}, scratch_.systemctl());
    ASSERT_TRUE(agent_->WaitListening()) << agent_->Output();
  }
  void TearDown() override {
    if (agent_ == nullptr) return;
    ASSERT_TRUE(agent_->Signal(SIGTERM));
    EXPECT_EQ(agent_->Wait().code, 0) << agent_->Output();
  }

  // Sends `size` bytes of `fill` on `c` in pieces of a MiB; false once the agent has closed.
  static bool SendBody(RawConn& c, uint64_t size, char fill) {
    const std::string piece(kMiB, fill);
    for (uint64_t sent = 0; sent < size; sent += kMiB) {
      if (!c.Send(std::string_view(piece).substr(0, std::min(kMiB, size - sent)))) return false;
    }
    return true;
  }

  Scratch scratch_;
  std::unique_ptr<Agent> agent_;
};

TEST_F(HttpMemoryTest, ABodyToAPathWithoutARouteIsNeverHeld) {
  constexpr uint64_t kBody = 64 * kMiB;
  const uint64_t peak_before = Settled(agent_->Pid(), "VmHWM");
  ASSERT_GT(peak_before, 0u);
  {
    // Declared: the answer comes before the body, which the agent does not wait for.
    RawConn c(agent_->http_port());
    ASSERT_TRUE(c.Send("POST /nosuch HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                       std::to_string(kBody) + "\r\n\r\n"));
    std::optional<Answer> a = c.Read();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->status, 404);
    SendBody(c, kBody, 'x');
  }
  {
    // Chunked, in chunks of a MiB: read and thrown away as it comes, up to a bound of a
    // few MiB, and then answered.
    RawConn c(agent_->http_port());
    ASSERT_TRUE(c.Send("POST /nosuch HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
    const std::string chunk = "100000\r\n" + std::string(kMiB, 'x') + "\r\n";
    uint64_t sent = 0;
    for (; sent < 8 * kMiB; sent += kMiB) ASSERT_TRUE(c.Send(chunk));
    std::optional<Answer> a = c.Read();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->status, 404);
    for (; sent < kBody && c.Send(chunk); sent += kMiB) {
    }
  }
  const uint64_t peak_after = StatusBytes(agent_->Pid(), "VmHWM");
  EXPECT_LT(peak_after - peak_before, 16 * kMiB)
      << "peak " << peak_before / kMiB << " MiB, then " << peak_after / kMiB << " MiB";
  EXPECT_EQ(Curl("GET", agent_->HttpUrl("/healthz")).error, "");
}

TEST_F(HttpMemoryTest, KeepAliveConnectionsGiveBackTheRoomOfTheirLargeBodies) {
  constexpr uint64_t kBody = 20 * kMiB;
  constexpr int kConnections = 4;
  // Once, so that what any first request makes (codecs, threads) is counted before.
  ASSERT_EQ(Curl("POST", agent_->HttpUrl("/ipvs/cluster"), "x", {"Content-Type: application/json"})
                .status,
            400);
  const uint64_t before = Settled(agent_->Pid(), "VmRSS");
  ASSERT_GT(before, 0u);
  std::vector<std::unique_ptr<RawConn>> conns;
  for (int i = 0; i < kConnections; ++i) {
    conns.push_back(std::make_unique<RawConn>(agent_->http_port()));
    RawConn& c = *conns.back();
    // Refused as JSON that does not decode, after the whole body is read.
    ASSERT_TRUE(
        c.Send("POST /ipvs/cluster HTTP/1.1\r\nHost: x\r\nContent-Type: "
               "application/json\r\nContent-Length: " +
               std::to_string(kBody) + "\r\n\r\n"));
    ASSERT_TRUE(SendBody(c, kBody, 'x')) << i;
  }
  for (auto& c : conns) {
    std::optional<Answer> a = c->Read();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->status, 400);
    EXPECT_EQ(a->header.Get("Connection"), "");
  }
  const uint64_t peak = StatusBytes(agent_->Pid(), "VmHWM");
  EXPECT_GT(peak, before + kBody) << "the bodies were not held at all";
  // The connections stay open and idle; the worker pool gives freed memory back once idle.
  uint64_t after = 0;
  EXPECT_TRUE(testutil::Eventually([&] {
    after = StatusBytes(agent_->Pid(), "VmRSS");
    return after < before + 16 * kMiB;
  })) << "resident "
      << before / kMiB << " MiB before, " << after / kMiB << " MiB after, peak " << peak / kMiB
      << " MiB";
  for (auto& c : conns) {
    ASSERT_TRUE(c->Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::optional<Answer> a = c->Read();
    ASSERT_TRUE(a.has_value());
  }
}

}  // namespace
}  // namespace ravelin::e2e
