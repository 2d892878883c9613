#include "pkg/encoding/well_known.h"

#include <string_view>

namespace ravelin::encoding {

WellKnown WellKnownOf(const google::protobuf::Descriptor* desc) {
  if (std::string_view(desc->file()->package()) != "google.protobuf") return WellKnown::kNone;
  struct Named {
    std::string_view name;
    WellKnown kind;
  };
  static constexpr Named kNames[] = {
      {"Duration", WellKnown::kDuration},
      {"Timestamp", WellKnown::kTimestamp},
      {"FieldMask", WellKnown::kFieldMask},
      {"Struct", WellKnown::kStruct},
      {"Value", WellKnown::kValue},
      {"ListValue", WellKnown::kListValue},
      {"Any", WellKnown::kAny},
      {"DoubleValue", WellKnown::kWrapper},
      {"FloatValue", WellKnown::kWrapper},
      {"Int64Value", WellKnown::kWrapper},
      {"UInt64Value", WellKnown::kWrapper},
      {"Int32Value", WellKnown::kWrapper},
      {"UInt32Value", WellKnown::kWrapper},
      {"BoolValue", WellKnown::kWrapper},
      {"StringValue", WellKnown::kWrapper},
      {"BytesValue", WellKnown::kWrapper},
  };
  const std::string_view name = desc->name();
  for (const Named& n : kNames) {
    if (n.name == name) return n.kind;
  }
  return WellKnown::kNone;
}

bool IsNullValue(const google::protobuf::FieldDescriptor* field) {
  return field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_ENUM &&
         std::string_view(field->enum_type()->full_name()) == "google.protobuf.NullValue";
}

}  // namespace ravelin::encoding
