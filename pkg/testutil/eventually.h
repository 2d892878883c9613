#pragma once
// Polls a condition that another thread makes true. The bound is generous on purpose: it only
// decides when a test that is going to fail gives up, never how fast anything must be.

#include <chrono>
#include <functional>

namespace ravelin::testutil {

inline constexpr std::chrono::seconds kPatience{30};

// True as soon as `ready` holds; false when it still does not after kPatience.
bool Eventually(const std::function<bool()>& ready);

}  // namespace ravelin::testutil
