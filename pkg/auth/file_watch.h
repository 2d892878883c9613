#pragma once
// Tells when a file may have changed, on inotify: written and closed, its mode or owner
// changed, removed, replaced by a rename or made anew. It follows the path, not the file
// the path named when the watch began.

#include <chrono>
#include <memory>
#include <string>

#include "pkg/errors/error.h"
#include "pkg/fsys/unique_fd.h"

namespace ravelin::auth {

class FileWatch {
 public:
  // How long a change must stay alone to be reported: writing a file anew is several
  // events (the truncation, the close, the mode), which are reported once.
  static constexpr std::chrono::milliseconds kSettle{50};

  static Result<std::unique_ptr<FileWatch>> New(const std::string& path);
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Blocks until the file may have changed (true) or Stop was called (false).
  Result<bool> Wait();
  // Makes Wait return false, now or when next called; from any thread.
  void Stop();

 private:
  FileWatch(std::string path, fsys::UniqueFd inotify, fsys::UniqueFd stop);
  Result<void> Start();
  // Waits up to `timeout` (negative: no bound) for events; false when stopped.
  Result<bool> Poll(int timeout_ms, bool* events);
  // Reads the pending events; true when one of them concerns the path.
  Result<bool> ReadEvents();
  void Rewatch();

  const std::string path_;
  std::string base_;
  const fsys::UniqueFd inotify_;
  const fsys::UniqueFd stop_;
  int path_wd_ = -1;
  int parent_wd_ = -1;
};

}  // namespace ravelin::auth
