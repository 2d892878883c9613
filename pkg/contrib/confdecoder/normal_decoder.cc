/*
 * Turns one configuration item into a mapping tree. DecodeWith filters the item, finds a codec
 * through the given lookup and checks the top level, writing the caller's tree only as its last
 * step; NormalDecoder takes the same path with the registered codecs.
 */
#include "pkg/contrib/confdecoder/normal_decoder.h"

#include <fmt/format.h>

namespace ravelin::confdecoder {
namespace {

bool PassedOver(const config::KeyValue& item) {
  const std::string& format = item.format;
  // The suffix test also catches longer formats: x.yamlswp has the format yamlswp and is passed
  // over.
  if (format.empty() || format.ends_with("~") || format.ends_with("swp")) return true;
  return item.key.starts_with(".") || item.key.ends_with("~");
}

}  // namespace

Result<void> DecodeWith(const CodecLookup& lookup, const config::KeyValue& item,
                        encoding::Map* tree) {
  if (PassedOver(item)) return {};
  const encoding::Codec* codec = lookup(item.format);
  // The registry may match names in any case; the format must match exactly.
  if (codec == nullptr || codec->Name() != item.format) {
    return Fail(fmt::format("unsupported key: {} format: {}", item.key, item.format));
  }
  auto doc = codec->UnmarshalTree(item.value);
  if (!doc) return Fail(doc.error());
  if (doc->is_null()) return {};
  if (!doc->is<encoding::Map>()) {
    return Fail(fmt::format("{}: the top level of {} is not a mapping", item.format, item.key));
  }
  *tree = std::move(doc->as<encoding::Map>());
  return {};
}

Result<void> NormalDecoder(const config::KeyValue& item, encoding::Map* tree) {
  return DecodeWith(encoding::GetCodec, item, tree);
}

}  // namespace ravelin::confdecoder
