#pragma once
// The "yaml" codec: messages mapped on their fields by name (writer.h, reader.h), and
// configuration trees (tree.h).

#include "pkg/encoding/codec.h"

namespace ravelin::encoding::yaml {

class YamlCodec final : public Codec {
 public:
  std::string_view Name() const override { return "yaml"; }
  Result<std::string> Marshal(const google::protobuf::Message& msg) const override;
  Result<void> Unmarshal(std::string_view data, google::protobuf::Message* msg) const override;
  Result<Value> UnmarshalTree(std::string_view data) const override;
};

}  // namespace ravelin::encoding::yaml
