#pragma once
// Test helper for files whose permission bits matter, such as fake programs.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace ravelin::testutil {

// Writes `content` to `path` (created or truncated) with exactly the permission bits `mode`
// and returns `path`. Fails the test on error.
std::string WriteMode(const std::string& path, std::string_view content, mode_t mode);

}  // namespace ravelin::testutil
