#pragma once
// The JSON writer: messages in the proto3 JSON mapping with every field written.

#include <google/protobuf/message.h>

#include <string>

#include "pkg/errors/error.h"

namespace ravelin::encoding::json {

// Writes `msg` on one line: every field in declaration order, zero values included (an
// absent message as null, an empty list as [], an empty map as {}), enums by name (a number
// without a name as a bare number), 64-bit integers as quoted strings, and the well-known
// types in their own forms: Duration as "1.500s", Timestamp as "1970-01-01T00:00:00Z", a
// wrapper as its bare value, Struct, Value and ListValue as the JSON they hold, an Any as
// "@type" with the fields of its content. Field names follow UseProtoNames. Refuses a string
// that is not valid UTF-8, a well-known type whose value has no form (a Timestamp out of
// range, a Value holding NaN, an Any of a type not compiled in) and messages nested deeper
// than the reader reads.
Result<std::string> Marshal(const google::protobuf::Message& msg);

}  // namespace ravelin::encoding::json
