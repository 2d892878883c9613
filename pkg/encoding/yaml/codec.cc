/*
 * Forwards each codec call to the free function of the same name in this namespace.
 */
#include "pkg/encoding/yaml/codec.h"

#include "pkg/encoding/yaml/reader.h"
#include "pkg/encoding/yaml/tree.h"
#include "pkg/encoding/yaml/writer.h"

namespace ravelin::encoding::yaml {

Result<std::string> YamlCodec::Marshal(const google::protobuf::Message& msg) const {
  // The qualifier is needed: a bare Marshal would find this member function instead of the free
  // one.
  return yaml::Marshal(msg);
}

Result<void> YamlCodec::Unmarshal(std::string_view data, google::protobuf::Message* msg) const {
  return yaml::Unmarshal(data, msg);
}

Result<Value> YamlCodec::UnmarshalTree(std::string_view data) const {
  return yaml::UnmarshalTree(data);
}

}  // namespace ravelin::encoding::yaml
