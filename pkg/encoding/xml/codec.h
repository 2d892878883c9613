#pragma once
// The "xml" codec: messages mapped on their fields by name (writer.h, reader.h). XML carries
// no types, so it cannot give a configuration tree.

#include "pkg/encoding/codec.h"

namespace ravelin::encoding::xml {

class XmlCodec final : public Codec {
 public:
  std::string_view Name() const override { return "xml"; }
  Result<std::string> Marshal(const google::protobuf::Message& msg) const override;
  Result<void> Unmarshal(std::string_view data, google::protobuf::Message* msg) const override;
  Result<Value> UnmarshalTree(std::string_view data) const override;
};

}  // namespace ravelin::encoding::xml
