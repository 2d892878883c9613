#pragma once
// Codecs and their process-wide registry. A codec writes and reads Protocol Buffers
// messages in one form ("json", "proto", "x-www-form-urlencoded", "xml", "yaml"); the
// registry maps lower-case names to codecs, is filled once at start-up and only read after.

#include <google/protobuf/message.h>

#include <string>
#include <string_view>

#include "pkg/encoding/value.h"
#include "pkg/errors/error.h"

namespace ravelin::encoding {

class Codec {
 public:
  virtual ~Codec() = default;
  virtual std::string_view Name() const = 0;
  virtual Result<std::string> Marshal(const google::protobuf::Message& msg) const = 0;
  // Reads `data` into `msg`, which the caller has cleared.
  virtual Result<void> Unmarshal(std::string_view data, google::protobuf::Message* msg) const = 0;
  // Reads a whole document into a generic tree (configuration files). Codecs that cannot
  // produce a tree fail with an error that says so.
  virtual Result<Value> UnmarshalTree(std::string_view data) const = 0;
};

// The codec registered under `name`, or nullptr. Names are registered in lower case and
// compared exactly, so "JSON" and "yml" find nothing.
const Codec* GetCodec(std::string_view name);

}  // namespace ravelin::encoding
