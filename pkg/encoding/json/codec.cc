/*
 * Hands each codec call to the namespace's free function of the same name; without the json::
 * qualifier the name would find the member itself.
 */
#include "pkg/encoding/json/codec.h"

#include "pkg/encoding/json/reader.h"
#include "pkg/encoding/json/writer.h"

namespace ravelin::encoding::json {

Result<std::string> JsonCodec::Marshal(const google::protobuf::Message& msg) const {
  return json::Marshal(msg);
}

Result<void> JsonCodec::Unmarshal(std::string_view data, google::protobuf::Message* msg) const {
  return json::Unmarshal(data, msg);
}

Result<Value> JsonCodec::UnmarshalTree(std::string_view data) const {
  return json::UnmarshalTree(data);
}

}  // namespace ravelin::encoding::json
