#pragma once
// The "json" codec: messages in the proto3 JSON form (writer.h, reader.h), trees for
// configuration files.

#include "pkg/encoding/codec.h"

namespace ravelin::encoding::json {

class JsonCodec final : public Codec {
 public:
  std::string_view Name() const override { return "json"; }
  Result<std::string> Marshal(const google::protobuf::Message& msg) const override;
  Result<void> Unmarshal(std::string_view data, google::protobuf::Message* msg) const override;
  Result<Value> UnmarshalTree(std::string_view data) const override;
};

}  // namespace ravelin::encoding::json
