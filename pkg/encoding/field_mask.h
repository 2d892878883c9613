#pragma once
// google.protobuf.FieldMask in its proto3 JSON form: one string of comma-separated paths in
// lowerCamelCase ("displayName,address.zipCode"), stored in snake_case ("display_name",
// "address.zip_code").

#include <google/protobuf/message.h>

#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace ravelin::encoding {

// Reads `text` into `msg`, a google.protobuf.FieldMask; "" is the empty mask. Refuses an
// empty path and a path with an underscore, which no snake_case path is written as.
Result<void> ParseFieldMask(std::string_view text, google::protobuf::Message* msg);

// The text form of `msg`. Refuses a path that would not read back as itself: an empty one,
// one with a comma or an uppercase letter, or with an underscore not before a lowercase letter.
Result<std::string> FormatFieldMask(const google::protobuf::Message& msg);

}  // namespace ravelin::encoding
