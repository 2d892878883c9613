#include "pkg/transport/http/io_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <thread>

namespace ravelin::transport::http {
namespace {

namespace asio = boost::asio;
using std::chrono::microseconds;

// Work posted from another thread runs whether the I/O thread is polling or asleep (posted
// at once, or after the poll has given up), and a stop ends the loop in either state.
TEST(RunIoThread, RunsPostedWorkAndStops) {
  for (const microseconds spin : {microseconds(0), microseconds(50), microseconds(100000)}) {
    for (const microseconds gap : {microseconds(0), microseconds(2000)}) {
      asio::io_context io(1);
      auto work = asio::make_work_guard(io);
      std::thread runner([&] { RunIoThread(io, spin); });
      std::atomic<int> ran = 0;
      for (int i = 0; i < 20; ++i) {
        asio::post(io, [&] { ran.fetch_add(1); });
        std::this_thread::sleep_for(gap);
      }
      while (ran.load() < 20) std::this_thread::yield();
      io.stop();
      runner.join();
      EXPECT_EQ(ran.load(), 20) << "spin " << spin.count() << " µs, gap " << gap.count();
    }
  }
}

}  // namespace
}  // namespace ravelin::transport::http
