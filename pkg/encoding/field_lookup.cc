#include "pkg/encoding/field_lookup.h"

#include <string>

namespace ravelin::encoding {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

const FieldDescriptor* FindField(const Descriptor* desc, std::string_view name) {
  const std::string key(name);
  if (const FieldDescriptor* f = desc->FindFieldByName(key)) return f;
  // JSON names are usually the camel-case names; a custom json_name needs the full scan.
  if (const FieldDescriptor* f = desc->FindFieldByCamelcaseName(key); f && f->json_name() == key) {
    return f;
  }
  for (int i = 0; i < desc->field_count(); ++i) {
    if (desc->field(i)->json_name() == key) return desc->field(i);
  }
  return nullptr;
}

}  // namespace ravelin::encoding
