#pragma once
// The configuration loader: reads every source, decodes and layers the items into one tree,
// resolves references, keeps watching the sources while the process runs, and reads the
// tree into a Protocol Buffers record. Its lines go to the process-wide logger.

#include <google/protobuf/message.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "pkg/config/source.h"
#include "pkg/context/context.h"
#include "pkg/encoding/value.h"
#include "pkg/errors/error.h"

namespace ravelin::config {

class Config {
 public:
  // How long a watch loop rests after an error before it logs it and waits again.
  static constexpr Clock::duration kRetryPause = std::chrono::seconds(1);

  // Reads nothing yet. `retry_pause` replaces kRetryPause (tests shorten it).
  Config(std::vector<std::unique_ptr<Source>> sources, Decoder decoder,
         Clock::duration retry_pause = kRetryPause);
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;
  // Closes the loader when Close has not run.
  ~Config();

  // Reads and merges every source, starts a watch loop per source, resolves references.
  Result<void> Load();

  // Reads the current tree into `msg` (ScanTree).
  Result<void> Scan(google::protobuf::Message* msg) const;

  // The value at a dot-separated path of the current tree, or nothing.
  std::optional<encoding::Value> Value(std::string_view path) const;

  // Stops every watcher and waits for the watch loops to end. Returns the first stop error.
  Result<void> Close();

 private:
  // Decodes every item into a tree of its own, outside the lock: decoding is what can fail,
  // and a failure leaves the tree as it was.
  Result<std::vector<encoding::Map>> Decode(const std::vector<KeyValue>& items) const;
  // Layers the decoded trees over the tree, and resolves references when `resolve`, in one
  // critical section, so that overlapping updates from several watch loops all land.
  void Layer(const std::vector<encoding::Map>& layers, bool resolve);
  void WatchLoop(Watcher* watcher);

  std::vector<std::unique_ptr<Source>> sources_;
  Decoder decoder_;
  Clock::duration retry_pause_;
  mutable std::mutex mu_;
  encoding::Map tree_;
  std::pair<Context, CancelFunc> closing_;
  std::vector<std::unique_ptr<Watcher>> watchers_;
  std::vector<std::thread> loops_;
};

}  // namespace ravelin::config
