#pragma once
// Test helper: a fresh directory under $TMPDIR (or /tmp), removed with its content when the
// object goes away.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace ravelin::testutil {

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  // The absolute path of `name` inside the directory.
  std::string Path(std::string_view name) const;
  // Writes `content` to `name` (created or truncated) with the permission bits `mode`, and
  // returns its absolute path. Fails the test on error.
  std::string WriteFile(std::string_view name, std::string_view content, mode_t mode = 0644) const;
  // Reads a whole file; empty when it cannot be read.
  static std::string ReadFile(const std::string& path);

 private:
  std::string path_;
};

}  // namespace ravelin::testutil
