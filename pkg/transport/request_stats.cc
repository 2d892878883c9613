/*
 * Counts the answers of each operation in atomics and keeps the list that hands those counters out
 * by name. RequestStats::Operation gives a pointer under a mutex at registration; End passes it to
 * Record, which takes no lock. Readers go through EachOperation, then EachCode, Buckets and
 * SumSeconds, while requests may still be adding.
 */
#include "pkg/transport/request_stats.h"

#include <algorithm>
#include <utility>

namespace ravelin::transport {
namespace {

// The canonical names of the gRPC status codes, by number.
constexpr std::array<std::string_view, 17> kGrpcCodeNames = {
    "OK",
    "CANCELLED",
    "UNKNOWN",
    "INVALID_ARGUMENT",
    "DEADLINE_EXCEEDED",
    "NOT_FOUND",
    "ALREADY_EXISTS",
    "PERMISSION_DENIED",
    "RESOURCE_EXHAUSTED",
    "FAILED_PRECONDITION",
    "ABORTED",
    "OUT_OF_RANGE",
    "UNIMPLEMENTED",
    "INTERNAL",
    "UNAVAILABLE",
    "DATA_LOSS",
    "UNAUTHENTICATED",
};

}  // namespace

// 100'000 ns gives 0 and 100'001 ns gives 1. Above the highest bound the loop runs out and gives
// 14, the reason buckets_ has one element more than kBoundsNs.
size_t OperationStats::BucketOf(std::chrono::nanoseconds took) {
  size_t i = 0;
  while (i < kBoundsNs.size() && took.count() > kBoundsNs[i]) ++i;
  return i;
}

void OperationStats::Record(int code, std::chrono::nanoseconds took) {
  buckets_[BucketOf(took)].fetch_add(1, std::memory_order_relaxed);
  // A negative duration adds 0; cast to unsigned as it is, it would add a huge number.
  sum_ns_.fetch_add(static_cast<uint64_t>(std::max(took.count(), int64_t{0})),
                    std::memory_order_relaxed);
  // Slots are taken in the order codes first come and never given back, so the common code
  // is found in the first slot or two.
  for (size_t i = 0; i < kCodeSlots; ++i) {
    // Two threads that bring the same new code end on one slot: the loser of the claim finds its
    // own code in `seen` and counts here. A loser to a different code goes on to the next slot.
    int seen = codes_[i].load(std::memory_order_acquire);
    // A failed claim leaves in `seen` the code of the thread that took the slot first.
    if (seen == kNoCode &&
        codes_[i].compare_exchange_strong(seen, code, std::memory_order_acq_rel)) {
      seen = code;
    }
    if (seen == code) {
      counts_[i].fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
  other_.fetch_add(1, std::memory_order_relaxed);
}

void OperationStats::EachCode(const std::function<void(int code, uint64_t count)>& fn) const {
  for (size_t i = 0; i < kCodeSlots; ++i) {
    const int code = codes_[i].load(std::memory_order_acquire);
    // Slots fill from the front, so the first free one ends the list. A slot claimed a moment ago
    // may still show a count of 0.
    if (code == kNoCode) break;
    fn(code, counts_[i].load(std::memory_order_relaxed));
  }
  if (uint64_t other = other_.load(std::memory_order_relaxed); other > 0) fn(kOtherCode, other);
}

std::array<uint64_t, OperationStats::kBoundsNs.size() + 1> OperationStats::Buckets() const {
  std::array<uint64_t, kBoundsNs.size() + 1> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = buckets_[i].load(std::memory_order_relaxed);
  return out;
}

double OperationStats::SumSeconds() const {
  return static_cast<double>(sum_ns_.load(std::memory_order_relaxed)) / 1e9;
}

RequestStats::RequestStats(std::string transport, CodeText code_text)
    : transport_(std::move(transport)), code_text_(code_text) {
  unknown_ = Operation(kUnknown);
}

std::string RequestStats::CodeLabel(int code) const {
  if (code == OperationStats::kOtherCode) return "other";
  if (code_text_ == CodeText::kGrpcName && code >= 0 &&
      static_cast<size_t>(code) < kGrpcCodeNames.size()) {
    return std::string(kGrpcCodeNames[static_cast<size_t>(code)]);
  }
  return std::to_string(code);
}

OperationStats* RequestStats::Operation(std::string_view name) {
  std::lock_guard lock(mu_);
  for (OperationStats& op : operations_) {
    if (op.name() == name) return &op;
  }
  // A deque does not move its elements when it grows at the end, so pointers given out earlier
  // stay valid.
  return &operations_.emplace_back(std::string(name));
}

// `fn` runs with mu_ held and must not call Operation on this object, which would lock it again.
void RequestStats::EachOperation(const std::function<void(const OperationStats&)>& fn) const {
  std::lock_guard lock(mu_);
  for (const OperationStats& op : operations_) fn(op);
}

}  // namespace ravelin::transport
