#pragma once
// How every codec finds a field, or an enum value, from a name that a client wrote.

#include <google/protobuf/descriptor.h>

#include <memory>
#include <string_view>
#include <unordered_map>

namespace ravelin::encoding {

// The names by which a message type's fields may be written: proto names, and JSON names
// where no proto name is the same text.
class FieldNames {
 public:
  explicit FieldNames(const google::protobuf::Descriptor* desc);
  // The field written as `name`; nullptr when there is none.
  const google::protobuf::FieldDescriptor* Find(std::string_view name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
  }

 private:
  // The keys are the descriptors' own texts.
  std::unordered_map<std::string_view, const google::protobuf::FieldDescriptor*> by_name_;
};

// The names of `desc`'s fields. Those of the compiled-in message types are made once and kept
// for the life of the process; those of any other type (a pool built at run time may go, and
// its address be reused) are made for the caller.
std::shared_ptr<const FieldNames> NamesOf(const google::protobuf::Descriptor* desc);

// The field of `desc` whose proto name, else whose JSON name, is exactly `name`; nullptr
// when there is none.
const google::protobuf::FieldDescriptor* FindField(const google::protobuf::Descriptor* desc,
                                                   std::string_view name);

// The value of `type` named `name`; nullptr when there is none.
const google::protobuf::EnumValueDescriptor* FindEnumValue(
    const google::protobuf::EnumDescriptor* type, std::string_view name);

}  // namespace ravelin::encoding
