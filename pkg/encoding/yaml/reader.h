#pragma once
// Reading a YAML document into a message, by the same rules as the JSON reader: keys are
// field names (proto or JSON), unknown keys ignored, a field given twice refused, null leaves
// the zero value, enums by name or number, integers from whole numbers or numeric text,
// strings only from text ("yes" is text, so a boolean refuses it).

#include <google/protobuf/message.h>

#include <string_view>

#include "pkg/errors/error.h"

namespace ravelin::encoding::yaml {

// Reads the first document of `data` (a mapping) into `msg`; a document-less text leaves it
// empty. Refuses a key given twice in one mapping. Errors name the line and column.
Result<void> Unmarshal(std::string_view data, google::protobuf::Message* msg);

}  // namespace ravelin::encoding::yaml
