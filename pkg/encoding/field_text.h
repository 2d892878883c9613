#pragma once
// Field values as plain text, for the forms that carry no types of their own (URL-encoded
// forms, XML): integers in decimal, booleans as "1", "t", "T", "TRUE", "true", "True" and
// their false counterparts, floating point in decimal, strings as they are (valid UTF-8
// only), bytes in standard Base64, enums by name or by a number that the enum defines,
// Duration in its text form ("1.5s").

#include <google/protobuf/message.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "pkg/errors/error.h"

namespace ravelin::encoding {

// Whether SetFromText takes an enum number that names no value of the enum.
enum class UnnamedEnums {
  kRefuse,  // the rule above: forms
  kKeep,    // stored as that number, as FieldText writes it: XML, which reads what it writes
};

// Parses `text` by the type of `field` and stores it in `msg`, appending when the field is a
// list. The error text says only what is wrong with the value; callers name the field.
Result<void> SetFromText(google::protobuf::Message* msg,
                         const google::protobuf::FieldDescriptor* field, std::string_view text,
                         UnnamedEnums unnamed = UnnamedEnums::kRefuse);

// The text of a singular field (`index` -1) or of one list element, in the form that
// SetFromText reads. Refuses a string that is not valid UTF-8.
Result<std::string> FieldText(const google::protobuf::Message& msg,
                              const google::protobuf::FieldDescriptor* field, int index);

// Stores `value` in `field` of `msg`, appending when `add`, through the reflection call for
// the type of `value` on `r`, `msg`'s reflection; an int32_t is the number of an enum field's
// value.
template <typename T>
void Put(const google::protobuf::Reflection* r, google::protobuf::Message* msg,
         const google::protobuf::FieldDescriptor* field, T value, bool add) {
  if constexpr (std::is_same_v<T, bool>) {
    add ? r->AddBool(msg, field, value) : r->SetBool(msg, field, value);
  } else if constexpr (std::is_same_v<T, int32_t>) {
    if (field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_ENUM) {
      add ? r->AddEnumValue(msg, field, value) : r->SetEnumValue(msg, field, value);
    } else {
      add ? r->AddInt32(msg, field, value) : r->SetInt32(msg, field, value);
    }
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    add ? r->AddUInt32(msg, field, value) : r->SetUInt32(msg, field, value);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    add ? r->AddInt64(msg, field, value) : r->SetInt64(msg, field, value);
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    add ? r->AddUInt64(msg, field, value) : r->SetUInt64(msg, field, value);
  } else if constexpr (std::is_same_v<T, double>) {
    add ? r->AddDouble(msg, field, value) : r->SetDouble(msg, field, value);
  } else if constexpr (std::is_same_v<T, float>) {
    add ? r->AddFloat(msg, field, value) : r->SetFloat(msg, field, value);
  } else {
    static_assert(std::is_same_v<T, std::string>, "no reflection call for this type");
    add ? r->AddString(msg, field, std::move(value)) : r->SetString(msg, field, std::move(value));
  }
}

// Appends the shortest text that reads back as `v`: a decimal number, or for floating point
// out of the finite range "NaN", "Infinity" or "-Infinity".
template <typename T>
void AppendNumber(T v, std::string& out) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(v)) {
      out += "NaN";
      return;
    }
    if (std::isinf(v)) {
      out += v > 0 ? "Infinity" : "-Infinity";
      return;
    }
  }
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace ravelin::encoding
