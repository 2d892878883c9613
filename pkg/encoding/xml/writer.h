#pragma once
// Writing a message as an XML document.

#include <google/protobuf/message.h>

#include <string>

#include "pkg/errors/error.h"

namespace ravelin::encoding::xml {

// Writes `msg` on one line without declaration: a root element named after the message type
// (<IpvsCluster>), and in it one element per field under the field's proto name, in
// declaration order, holding the value's text (field_text.h). A singular field is always
// written, zero values included, except an absent message; a list gives one element per
// item; a map gives one element per entry with <key> and <value> children; a nested
// message's element holds its fields. Refuses text that XML cannot carry (invalid UTF-8, NUL).
Result<std::string> Marshal(const google::protobuf::Message& msg);

}  // namespace ravelin::encoding::xml
