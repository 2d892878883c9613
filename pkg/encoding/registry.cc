#include <array>

#include "pkg/encoding/codec.h"
#include "pkg/encoding/json/codec.h"

namespace ravelin::encoding {

const Codec* GetCodec(std::string_view name) {
  static const json::JsonCodec json_codec;
  static const std::array<const Codec*, 1> codecs = {&json_codec};
  for (const Codec* c : codecs) {
    if (c->Name() == name) return c;
  }
  return nullptr;
}

}  // namespace ravelin::encoding
