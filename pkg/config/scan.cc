#include "pkg/config/scan.h"

#include "pkg/encoding/codec.h"
#include "pkg/encoding/json/writer.h"

namespace ravelin::config {

Result<void> ScanTree(const encoding::Map& tree, google::protobuf::Message* msg) {
  auto json = encoding::json::MarshalTree(encoding::Value(tree));
  if (!json) return Fail(json.error());
  const encoding::Codec* codec = encoding::GetCodec("json");
  if (codec == nullptr) return Fail("config: no json codec is registered");
  msg->Clear();
  return codec->Unmarshal(*json, msg);
}

}  // namespace ravelin::config
