#pragma once
// The "proto" codec: the standard binary encoding. A binary message is no configuration file
// format.

#include "pkg/encoding/codec.h"

namespace ravelin::encoding::proto {

class ProtoCodec final : public Codec {
 public:
  std::string_view Name() const override { return "proto"; }
  Result<std::string> Marshal(const google::protobuf::Message& msg) const override;
  // Refuses malformed data and, in string fields, text that is not valid UTF-8.
  Result<void> Unmarshal(std::string_view data, google::protobuf::Message* msg) const override;
  Result<Value> UnmarshalTree(std::string_view data) const override;
};

}  // namespace ravelin::encoding::proto
