#pragma once
// Where configuration comes from: a source yields items (one per file), a watcher reports
// the items that changed, and a decoder turns one item into a tree.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkg/encoding/value.h"
#include "pkg/errors/error.h"

namespace ravelin::config {

// What one file contributes before decoding.
struct KeyValue {
  std::string key;     // the file's base name, such as config.yaml
  std::string value;   // the file's whole content
  std::string format;  // the part of the base name after its last dot; empty without a dot
};

class Watcher {
 public:
  virtual ~Watcher() = default;
  // Blocks until something changed and returns the changed items, or an error. After Stop
  // it fails with ErrCanceled().
  virtual Result<std::vector<KeyValue>> Next() = 0;
  // Ends the watch; may be called from another thread while Next blocks.
  virtual Result<void> Stop() = 0;
};

class Source {
 public:
  virtual ~Source() = default;
  virtual Result<std::vector<KeyValue>> Load() = 0;
  virtual Result<std::unique_ptr<Watcher>> Watch() = 0;
};

// Decodes one item into `tree` (empty when called), or leaves it untouched.
using Decoder = std::function<Result<void>(const KeyValue& item, encoding::Map* tree)>;

}  // namespace ravelin::config
