#include "pkg/config/scan.h"

#include "pkg/config/tree.h"
#include "pkg/encoding/codec.h"

namespace ravelin::config {

Result<void> ScanTree(const encoding::Map& tree, google::protobuf::Message* msg) {
  auto json = ToJson(tree);
  if (!json) return Fail(json.error());
  const encoding::Codec* codec = encoding::GetCodec("json");
  if (codec == nullptr) return Fail("config: no json codec is registered");
  msg->Clear();
  return codec->Unmarshal(*json, msg);
}

}  // namespace ravelin::config
