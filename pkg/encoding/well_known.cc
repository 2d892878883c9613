/*
 * Sorts descriptors into the kinds whose JSON form differs from their fields: messages by the tag
 * protobuf keeps on the descriptor, the NullValue enum by its full name.
 */
#include "pkg/encoding/well_known.h"

#include <string_view>

namespace ravelin::encoding {

WellKnown WellKnownOf(const google::protobuf::Descriptor* desc) {
  using D = google::protobuf::Descriptor;
  switch (desc->well_known_type()) {
    case D::WELLKNOWNTYPE_UNSPECIFIED:
      return WellKnown::kNone;
    case D::WELLKNOWNTYPE_DURATION:
      return WellKnown::kDuration;
    case D::WELLKNOWNTYPE_TIMESTAMP:
      return WellKnown::kTimestamp;
    case D::WELLKNOWNTYPE_FIELDMASK:
      return WellKnown::kFieldMask;
    case D::WELLKNOWNTYPE_STRUCT:
      return WellKnown::kStruct;
    case D::WELLKNOWNTYPE_VALUE:
      return WellKnown::kValue;
    case D::WELLKNOWNTYPE_LISTVALUE:
      return WellKnown::kListValue;
    case D::WELLKNOWNTYPE_ANY:
      return WellKnown::kAny;
    // The nine wrappers share one kind, so a caller that needs the wrapped type must look at the
    // `value` field itself.
    case D::WELLKNOWNTYPE_DOUBLEVALUE:
    case D::WELLKNOWNTYPE_FLOATVALUE:
    case D::WELLKNOWNTYPE_INT64VALUE:
    case D::WELLKNOWNTYPE_UINT64VALUE:
    case D::WELLKNOWNTYPE_INT32VALUE:
    case D::WELLKNOWNTYPE_UINT32VALUE:
    case D::WELLKNOWNTYPE_STRINGVALUE:
    case D::WELLKNOWNTYPE_BYTESVALUE:
    case D::WELLKNOWNTYPE_BOOLVALUE:
      return WellKnown::kWrapper;
    default:
      return WellKnown::kNone;
  }
}

// The type test comes first because enum_type() is null for a field that is not an enum.
bool IsNullValue(const google::protobuf::FieldDescriptor* field) {
  return field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_ENUM &&
         std::string_view(field->enum_type()->full_name()) == "google.protobuf.NullValue";
}

}  // namespace ravelin::encoding
