#include "pkg/config/config.h"
#include "pkg/config/tree.h"
#include "pkg/encoding/codec.h"

namespace ravelin::config {

// Through JSON, so that the record is read by the same rules as every JSON body: durations
// only as decimal seconds with "s", booleans only true or false.
Result<void> Config::Scan(google::protobuf::Message* msg) const {
  std::string json;
  {
    std::lock_guard lock(mu_);
    auto written = ToJson(tree_);
    if (!written) return Fail(written.error());
    json = std::move(*written);
  }
  const encoding::Codec* codec = encoding::GetCodec("json");
  if (codec == nullptr) return Fail("config: no json codec is registered");
  msg->Clear();
  return codec->Unmarshal(json, msg);
}

}  // namespace ravelin::config
