/*
 * Alternates between blocking for one handler and polling for more until `spin` passes with none
 * run.
 */
#include "pkg/transport/http/io_loop.h"

namespace ravelin::transport::http {

void RunIoThread(boost::asio::io_context& io, std::chrono::nanoseconds spin) {
  using Clock = std::chrono::steady_clock;
  if (spin <= std::chrono::nanoseconds::zero()) {
    io.run();
    return;
  }
  // run_one returns 0 only once the context is stopped or out of work.
  while (io.run_one() > 0) {
    Clock::time_point until = Clock::now() + spin;
    while (!io.stopped()) {
      if (io.poll() > 0) {
        until = Clock::now() + spin;
      } else if (Clock::now() >= until) {
        break;
      }
    }
  }
}

}  // namespace ravelin::transport::http
