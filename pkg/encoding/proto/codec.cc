/*
 * Wraps protobuf's own binary serializer and parser, turning their bool results into errors that
 * name the message type.
 */
#include "pkg/encoding/proto/codec.h"

#include <fmt/format.h>

#include <limits>

namespace ravelin::encoding::proto {

Result<std::string> ProtoCodec::Marshal(const google::protobuf::Message& msg) const {
  std::string out;
  if (!msg.SerializeToString(&out)) {
    return Fail(fmt::format("proto: cannot encode {}", msg.GetTypeName()));
  }
  return out;
}

Result<void> ProtoCodec::Unmarshal(std::string_view data, google::protobuf::Message* msg) const {
  // ParseFromArray takes its size as an int, so a longer input is refused before the cast below
  // could change its length.
  if (data.size() > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      !msg->ParseFromArray(data.data(), static_cast<int>(data.size()))) {
    return Fail(fmt::format("proto: cannot parse {}: invalid wire-format data or invalid UTF-8",
                            msg->GetTypeName()));
  }
  return {};
}

Result<Value> ProtoCodec::UnmarshalTree(std::string_view) const {
  // Refused without looking at the data, since the wire format carries no field names.
  return Fail("proto: binary data cannot be read as a configuration tree");
}

}  // namespace ravelin::encoding::proto
