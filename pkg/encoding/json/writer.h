#pragma once
// The JSON writer: messages in the proto3 JSON mapping with every field written.

#include <google/protobuf/message.h>

#include <string>

#include "pkg/errors/error.h"

namespace ravelin::encoding::json {

// Writes `msg` on one line: every field in declaration order, zero values included (an
// absent message as null, an empty list as [], an empty map as {}), enums by name (a number
// without a name as a bare number), 64-bit integers as quoted strings, Duration as "1.500s".
// Field names follow UseProtoNames. Refuses a string that is not valid UTF-8.
Result<std::string> Marshal(const google::protobuf::Message& msg);

}  // namespace ravelin::encoding::json
