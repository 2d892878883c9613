#pragma once
// How every codec finds a field from a name that a client wrote.

#include <google/protobuf/descriptor.h>

#include <string_view>

namespace ravelin::encoding {

// The field of `desc` whose proto name, else whose JSON name, is exactly `name`; nullptr
// when there is none.
const google::protobuf::FieldDescriptor* FindField(const google::protobuf::Descriptor* desc,
                                                   std::string_view name);

}  // namespace ravelin::encoding
