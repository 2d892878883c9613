/*
 * Turns a protobuf duration into nanoseconds, testing the whole seconds first so that the sum
 * cannot overflow.
 */
#include "internal/server/timeout.h"

#include <cstdint>
#include <limits>

namespace ravelin::server {

std::chrono::nanoseconds Timeout(const google::protobuf::Duration& d) {
  // This is 9223372035: one second is held back for the nanos part.
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  if (d.seconds() > kMaxSeconds) return std::chrono::nanoseconds::max();
  if (d.seconds() < -kMaxSeconds) return std::chrono::nanoseconds::min();
  return std::chrono::seconds(d.seconds()) + std::chrono::nanoseconds(d.nanos());
}

}  // namespace ravelin::server
