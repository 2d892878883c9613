#pragma once
// What a server counts of the requests it answers, for the metrics: per operation, how many
// got each answer code and how long they took; per transport, how many are in progress.
//
// The request path only adds to atomics (relaxed): an operation's counts are resolved when
// its route or method is registered, so a request looks nothing up by name and takes no
// lock. A reader (the metrics scrape) may see one count a request ahead of another.
//
//   RequestStats stats("http", RequestStats::CodeText::kNumber);
//   OperationStats* op = stats.Operation("GET /healthz");   // at registration
//   RequestStats::Started s = stats.Begin();                 // per request
//   stats.End(op, 200, s);

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace ravelin::transport {

class OperationStats {
 public:
  // The upper bounds of the duration buckets, in nanoseconds: from 100 µs (a probe answered
  // on the I/O thread) to 10 s (a create waiting for the reload lock and systemctl). Whole
  // numbers, so that a request's bucket is found by comparing integers, from the lowest.
  static constexpr std::array<int64_t, 14> kBoundsNs = {
      100'000,    250'000,    500'000,     1'000'000,   2'500'000,   5'000'000,     10'000'000,
      25'000'000, 50'000'000, 100'000'000, 250'000'000, 500'000'000, 1'000'000'000, 10'000'000'000};
  // Bound `i` in seconds, as the metrics give it.
  static double BoundSeconds(size_t i) { return static_cast<double>(kBoundsNs[i]) / 1e9; }
  // Distinct answer codes counted apart; a code beyond them is counted as kOtherCode. HTTP
  // answers use fewer than twenty statuses, gRPC has seventeen codes.
  static constexpr size_t kCodeSlots = 32;
  static constexpr int kOtherCode = -1;

  explicit OperationStats(std::string name) : name_(std::move(name)) {
    for (auto& c : codes_) c.store(kNoCode, std::memory_order_relaxed);
  }
  OperationStats(const OperationStats&) = delete;
  OperationStats& operator=(const OperationStats&) = delete;

  const std::string& name() const { return name_; }

  void Record(int code, std::chrono::nanoseconds took);

  // Each code seen so far with its count, kOtherCode last if any went there.
  void EachCode(const std::function<void(int code, uint64_t count)>& fn) const;
  // The count in each bucket (not cumulative), the last one above the highest bound.
  std::array<uint64_t, kBoundsNs.size() + 1> Buckets() const;
  double SumSeconds() const;

 private:
  static constexpr int kNoCode = -2;
  // The bucket of `took`: the first bound it does not exceed.
  static size_t BucketOf(std::chrono::nanoseconds took);

  const std::string name_;
  std::array<std::atomic<int>, kCodeSlots> codes_;
  std::array<std::atomic<uint64_t>, kCodeSlots> counts_{};
  std::atomic<uint64_t> other_{0};
  std::array<std::atomic<uint64_t>, kBoundsNs.size() + 1> buckets_{};
  std::atomic<uint64_t> sum_ns_{0};
};

class RequestStats {
 public:
  // How the codes of a transport are written: HTTP statuses as numbers, gRPC codes by name
  // ("OK", "UNAVAILABLE").
  enum class CodeText { kNumber, kGrpcName };
  using Started = std::chrono::steady_clock::time_point;

  // The name of the operation of a request that matched none: an unknown path or method.
  static constexpr std::string_view kUnknown = "unknown";

  RequestStats(std::string transport, CodeText code_text);
  RequestStats(const RequestStats&) = delete;
  RequestStats& operator=(const RequestStats&) = delete;

  const std::string& transport() const { return transport_; }
  // `code` as its label value.
  std::string CodeLabel(int code) const;

  // The counts of the operation `name`, made on first use; the same ones for the same name,
  // valid as long as this object. Called at registration, never per request.
  OperationStats* Operation(std::string_view name);
  // Operation(kUnknown), made with this object.
  OperationStats* Unknown() const { return unknown_; }

  // A request begins: counted in progress until End.
  Started Begin() {
    in_flight_.fetch_add(1, std::memory_order_relaxed);
    return std::chrono::steady_clock::now();
  }
  // It has its answer `code`.
  void End(OperationStats* op, int code, Started started) {
    op->Record(code, std::chrono::steady_clock::now() - started);
    in_flight_.fetch_sub(1, std::memory_order_relaxed);
  }

  int64_t InFlight() const { return in_flight_.load(std::memory_order_relaxed); }
  // Every operation, in the order they were first named.
  void EachOperation(const std::function<void(const OperationStats&)>& fn) const;

 private:
  const std::string transport_;
  const CodeText code_text_;
  mutable std::mutex mu_;  // guards the list's growth, never held by a request
  std::deque<OperationStats> operations_;
  OperationStats* unknown_;
  std::atomic<int64_t> in_flight_{0};
};

}  // namespace ravelin::transport
