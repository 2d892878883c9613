#pragma once
// Reading an XML document into a message.

#include <google/protobuf/message.h>

#include <string_view>

#include "pkg/errors/error.h"

namespace ravelin::encoding::xml {

// Reads the form that Marshal writes: the root element's name is not checked; child elements
// name fields by proto or JSON name, and elements that name no field are skipped; values are
// read as field_text.h describes, an empty element leaving a singular field unset, and an enum
// takes any 32-bit number (the writer writes a value without a name so). A singular field
// given twice is refused, and so is a map key, however it is spelt. Errors name the line and
// column.
Result<void> Unmarshal(std::string_view data, google::protobuf::Message* msg);

}  // namespace ravelin::encoding::xml
