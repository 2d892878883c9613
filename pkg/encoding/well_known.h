#pragma once
// The message types of google/protobuf/*.proto that proto3 JSON writes in a form of their own
// instead of as their fields.

#include <google/protobuf/descriptor.h>

namespace ravelin::encoding {

enum class WellKnown {
  kNone,       // written as its fields, like any other message
  kDuration,   // "1.5s"
  kTimestamp,  // "1970-01-01T00:00:00Z"
  kFieldMask,  // "a,b.cD"
  kWrapper,    // the bare value of its field `value`: Int32Value … BytesValue
  kStruct,     // any JSON object
  kValue,      // any JSON value
  kListValue,  // any JSON array
  kAny,        // {"@type": URL, fields...} or {"@type": URL, "value": ...}
};

// Asked for every message a codec meets: a field of the descriptor, set by protobuf from the
// full name in every pool.
WellKnown WellKnownOf(const google::protobuf::Descriptor* desc);

// Whether `field` is a google.protobuf.NullValue, which proto3 JSON writes as null.
bool IsNullValue(const google::protobuf::FieldDescriptor* field);

}  // namespace ravelin::encoding
