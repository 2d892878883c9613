/*
 * Finds a codec by comparing the name with a fixed table of function-local statics.
 */
#include <array>

#include "pkg/encoding/codec.h"
#include "pkg/encoding/form/codec.h"
#include "pkg/encoding/json/codec.h"
#include "pkg/encoding/proto/codec.h"
#include "pkg/encoding/xml/codec.h"
#include "pkg/encoding/yaml/codec.h"

namespace ravelin::encoding {

const Codec* GetCodec(std::string_view name) {
  // Built on the first call, which C++ makes thread-safe, and shared by all callers: the returned
  // pointer stays owned by this function and must not be deleted.
  static const json::JsonCodec json_codec;
  static const proto::ProtoCodec proto_codec;
  static const form::FormCodec form_codec;
  static const xml::XmlCodec xml_codec;
  static const yaml::YamlCodec yaml_codec;
  static const std::array<const Codec*, 5> codecs = {&json_codec, &proto_codec, &form_codec,
                                                     &xml_codec, &yaml_codec};
  for (const Codec* c : codecs) {
    if (c->Name() == name) return c;
  }
  return nullptr;
}

}  // namespace ravelin::encoding
