#pragma once
// Writing a message as a YAML document.

#include <google/protobuf/message.h>

#include <string>

#include "pkg/errors/error.h"

namespace ravelin::encoding::yaml {

// Writes `msg` as a block mapping with the same content as the JSON form: every field under
// its proto name, an absent message as ~, empty lists and maps as [] and {}. Strings, bytes
// (Base64), enum names, 64-bit integers and durations are written double-quoted so that no
// reader takes them for another type; other numbers and booleans are plain.
Result<std::string> Marshal(const google::protobuf::Message& msg);

}  // namespace ravelin::encoding::yaml
