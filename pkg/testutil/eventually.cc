/*
 * Calls the condition, sleeping a millisecond between tries, until it holds or the deadline
 * passes.
 */
#include "pkg/testutil/eventually.h"

#include <thread>

namespace ravelin::testutil {

bool Eventually(const std::function<bool()>& ready) {
  for (auto until = std::chrono::steady_clock::now() + kPatience;
       std::chrono::steady_clock::now() < until;) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last try, for a condition that came true during the final sleep.
  return ready();
}

}  // namespace ravelin::testutil
