#include "pkg/transport/grpc/payload.h"

#include <string>
#include <string_view>
#include <utility>

#include "pkg/encoding/codec.h"
#include "pkg/errors/status.h"

namespace ravelin::transport::grpc {
namespace {

constexpr int kInternal = 13;

// Both lookups run once, on the first call whichever format it asks for, so both codecs must be
// registered by then.
const encoding::Codec& CodecFor(Format format) {
  // Both are registered for the life of the process.
  static const encoding::Codec* json = encoding::GetCodec("json");
  static const encoding::Codec* proto = encoding::GetCodec("proto");
  return format == Format::kJSON ? *json : *proto;
}

// Status 13 with `prefix` and the codec's text as its message, made from the codec's error.
Error Internal(std::string_view prefix, const Error& inner) {
  return errors::GrpcStatus(kInternal, std::string(prefix) + inner.Text())
      .ToError()
      .CausedBy(inner);
}

}  // namespace

Result<Format> DecodeRequest(const ::grpc::ByteBuffer& payload, google::protobuf::Message* msg) {
  ::grpc::Slice slice;
  if (!payload.TrySingleSlice(&slice).ok() && !payload.DumpToSingleSlice(&slice).ok()) {
    slice = ::grpc::Slice();  // an empty payload has no slice to dump
  }
  std::string_view data(reinterpret_cast<const char*>(slice.begin()), slice.size());
  Format format = !data.empty() && data.front() == '{' ? Format::kJSON : Format::kBinary;
  if (auto r = CodecFor(format).Unmarshal(data, msg); !r) {
    return Fail(Internal("grpc: error unmarshalling request: ", r.error()));
  }
  return format;
}

Result<::grpc::ByteBuffer> EncodeReply(const google::protobuf::Message& msg, Format format) {
  auto bytes = CodecFor(format).Marshal(msg);
  if (!bytes) {
    return Fail(Internal("grpc: error while marshaling: ", bytes.error()));
  }
  // The slice takes the encoded bytes over instead of copying them.
  auto* owned = new std::string(std::move(*bytes));
  ::grpc::Slice slice(
      owned->data(), owned->size(), [](void* p) { delete static_cast<std::string*>(p); }, owned);
  return ::grpc::ByteBuffer(&slice, 1);
}

}  // namespace ravelin::transport::grpc
