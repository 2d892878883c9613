/*
 * Checks the request counters through their public methods, from single codes and bucket edges to
 * concurrent adds and the in-progress count. The OperationStats tests call Record with chosen
 * durations, so buckets and sums are exact. The in-progress test goes through Begin and End, where
 * the clock sets the duration, and so compares only codes and counts.
 */
#include "pkg/transport/request_stats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ravelin::transport {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A map makes the comparison independent of the order in which codes took their slots. If EachCode
// gave a code twice, the later count would replace the earlier one and the expected total would
// not be met.
std::map<int, uint64_t> Codes(const OperationStats& op) {
  std::map<int, uint64_t> out;
  op.EachCode([&](int code, uint64_t n) { out[code] = n; });
  return out;
}

TEST(OperationStats, CountsEachCodeApart) {
  OperationStats op("GET /healthz");
  for (int code : {200, 200, 503, 200, 404}) op.Record(code, microseconds(1));
  EXPECT_EQ(Codes(op), (std::map<int, uint64_t>{{200, 3}, {404, 1}, {503, 1}}));
}

TEST(OperationStats, CodesBeyondTheSlotsGoToOther) {
  OperationStats op("x");
  // Codes 0 to 31 take the 32 slots; 32, 33 and 34 find none free. The map then has 33 keys, with
  // 3 counted under kOtherCode.
  const int distinct = static_cast<int>(OperationStats::kCodeSlots) + 3;
  for (int code = 0; code < distinct; ++code) op.Record(code, microseconds(1));
  std::map<int, uint64_t> codes = Codes(op);
  EXPECT_EQ(codes.size(), OperationStats::kCodeSlots + 1);
  EXPECT_EQ(codes[OperationStats::kOtherCode], 3u);
  EXPECT_EQ(codes[0], 1u);
}

TEST(OperationStats, DurationsFallInTheFirstBucketTheyDoNotExceed) {
  struct Case {
    std::chrono::nanoseconds took;
    size_t bucket;
  };
  // A duration equal to a bound stays in that bound's bucket: 100 µs in 0, 10 s in 13. Just above,
  // it moves on: 101 µs to 1, 11 s to 14, past every bound. 30 ms exceeds 25 ms (bound 7) and fits
  // 50 ms (bound 8).
  const Case cases[] = {
      {microseconds(0), 0}, {microseconds(100), 0}, {microseconds(101), 1},
      {milliseconds(1), 3}, {milliseconds(30), 8},  {seconds(1), 12},
      {seconds(2), 13},     {seconds(10), 13},      {seconds(11), 14},
  };
  for (const Case& c : cases) {
    // A new object for each case, so that exactly one bucket holds 1 and the sum is that one
    // duration.
    OperationStats op("x");
    op.Record(200, c.took);
    auto buckets = op.Buckets();
    for (size_t i = 0; i < buckets.size(); ++i) {
      EXPECT_EQ(buckets[i], i == c.bucket ? 1u : 0u) << c.took.count() << "ns, bucket " << i;
    }
    EXPECT_DOUBLE_EQ(op.SumSeconds(), std::chrono::duration<double>(c.took).count());
  }
}

TEST(OperationStats, ConcurrentRecordsAreAllCounted) {
  OperationStats op("x");
  constexpr int kThreads = 8, kEach = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&op, t] {
      // All threads compete for the slot of 200, and each also claims one for a code of its own,
      // 400 to 407. A code split over two slots or a lost add would make a count below fall short.
      for (int i = 0; i < kEach; ++i) op.Record(i % 2 == 0 ? 200 : 400 + t, microseconds(1));
    });
  }
  // Joining makes the threads' relaxed adds visible here, so the counts read next are final: 40000
  // for 200, 5000 for each other code, 80000 in bucket 0.
  for (auto& t : threads) t.join();
  std::map<int, uint64_t> codes = Codes(op);
  EXPECT_EQ(codes[200], uint64_t{kThreads} * kEach / 2);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(codes[400 + t], uint64_t{kEach} / 2) << t;
  EXPECT_EQ(op.Buckets()[0], uint64_t{kThreads} * kEach);
}

TEST(RequestStats, CodeLabelsByTransport) {
  const RequestStats http("http", RequestStats::CodeText::kNumber);
  const RequestStats grpc("grpc", RequestStats::CodeText::kGrpcName);
  const std::pair<int, std::string> http_cases[] = {{200, "200"}, {404, "404"}, {-1, "other"}};
  for (const auto& [code, label] : http_cases) EXPECT_EQ(http.CodeLabel(code), label);
  // 16 is the last code with a name; 17 lies past the table and is written as digits.
  const std::pair<int, std::string> grpc_cases[] = {{0, "OK"},
                                                    {3, "INVALID_ARGUMENT"},
                                                    {12, "UNIMPLEMENTED"},
                                                    {16, "UNAUTHENTICATED"},
                                                    {17, "17"},
                                                    {-1, "other"}};
  for (const auto& [code, label] : grpc_cases) EXPECT_EQ(grpc.CodeLabel(code), label);
}

TEST(RequestStats, OperationsAreResolvedOncePerName) {
  RequestStats stats("http", RequestStats::CodeText::kNumber);
  OperationStats* a = stats.Operation("GET /a");
  EXPECT_EQ(stats.Operation("GET /a"), a);
  EXPECT_NE(stats.Operation("GET /b"), a);
  // The constructor has already made this operation, so the name finds it again, and it comes
  // first in the list below.
  EXPECT_EQ(stats.Operation("unknown"), stats.Unknown());
  std::vector<std::string> names;
  stats.EachOperation([&](const OperationStats& op) { names.push_back(op.name()); });
  EXPECT_EQ(names, (std::vector<std::string>{"unknown", "GET /a", "GET /b"}));
}

TEST(RequestStats, InFlightUntilEnd) {
  RequestStats stats("grpc", RequestStats::CodeText::kGrpcName);
  RequestStats::Started a = stats.Begin();
  RequestStats::Started b = stats.Begin();
  EXPECT_EQ(stats.InFlight(), 2);
  stats.End(stats.Unknown(), 12, a);
  EXPECT_EQ(stats.InFlight(), 1);
  stats.End(stats.Unknown(), 12, b);
  EXPECT_EQ(stats.InFlight(), 0);
  EXPECT_EQ(Codes(*stats.Unknown()), (std::map<int, uint64_t>{{12, 2}}));
}

}  // namespace
}  // namespace ravelin::transport
