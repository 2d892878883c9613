/*
 * Turns one field value into text and back, choosing the conversion by the field's C++ type.
 * SetFromText parses the text completely before it stores the result through Put, so a refused
 * text changes no scalar field; a Duration is instead parsed straight into its submessage.
 * FieldText reads by reflection and writes numbers through Number. The parsers also take spellings
 * that FieldText does not write for the same type, such as "+5" for an integer.
 */
#include "pkg/encoding/field_text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "pkg/encoding/base64.h"
#include "pkg/encoding/duration.h"
#include "pkg/encoding/field_lookup.h"
#include "pkg/text/quote.h"

namespace ravelin::encoding {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

Error NotValid(std::string_view text, std::string_view what) {
  return Error(fmt::format("{} is not a valid {}", text::Quote(text), what));
}

// A decimal integer of type T: an optional sign (none for unsigned types) and digits.
template <typename T>
Result<T> ParseInt(std::string_view text, std::string_view type) {
  std::string_view digits = text;
  // from_chars reads a minus for signed types but no plus, so one plus is removed here. Unsigned
  // types keep theirs and fail below.
  if (std::is_signed_v<T> && !digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  T v{};
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // On overflow from_chars still moves past all the digits, so the end position separates a number
  // that is too large ("3000000000" for int32) from text with a tail ("3000000000x"), which is
  // reported as not valid.
  if (r.ec == std::errc::result_out_of_range && r.ptr == digits.data() + digits.size()) {
    return Fail(fmt::format("{} is out of range for {}", text::Quote(text), type));
  }
  // The last test refuses "+-5", which would otherwise read as -5 once the plus is gone. A lone
  // "+" leaves no digits and fails as well.
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || digits.empty() ||
      (digits[0] == '-' && text[0] == '+')) {
    return Fail(NotValid(text, type));
  }
  return v;
}

// Reads decimal and exponent notation, and also the "NaN", "Infinity" and "-Infinity" that
// AppendNumber writes, since from_chars knows those words in any letter case. A leading plus or
// space is refused.
template <typename T>
Result<T> ParseFloat(std::string_view text, std::string_view type) {
  T v{};
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end is checked before the range, so "1e999x" counts as malformed and only a complete
  // "1e999" as out of range.
  if (r.ptr != text.data() + text.size() || text.empty()) return Fail(NotValid(text, type));
  if (r.ec == std::errc::result_out_of_range) {
    return Fail(fmt::format("{} is out of range for {}", text::Quote(text), type));
  }
  if (r.ec != std::errc()) return Fail(NotValid(text, type));
  return v;
}

// Compares whole texts, so mixed case such as "tRUE", surrounding spaces and the empty text are
// refused.
Result<bool> ParseBool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return Fail(NotValid(text, "bool"));
}

// Tries the name first, then a number. If the enum defines only 0 and 1, "7" is refused under
// kRefuse and returned as 7 under kKeep. A number beyond int32 fails in both modes.
Result<int> ParseEnum(const FieldDescriptor* field, std::string_view text, UnnamedEnums unnamed) {
  const auto* type = field->enum_type();
  if (const auto* v = FindEnumValue(type, text)) return v->number();
  auto n = ParseInt<int32_t>(text, "int32");
  if (n && (unnamed == UnnamedEnums::kKeep || type->FindValueByNumber(*n) != nullptr)) return *n;
  return Fail(fmt::format("{} is not a valid value", text::Quote(text)));
}

// Keeps the type of `v`, because the shortest text depends on it: the float 0.1 gives "0.1", while
// the same value widened to double would give "0.10000000149011612".
template <typename T>
std::string Number(T v) {
  std::string text;
  AppendNumber(v, text);
  return text;
}

}  // namespace

Result<void> SetFromText(Message* msg, const FieldDescriptor* field, std::string_view text,
                         UnnamedEnums unnamed) {
  const Reflection* r = msg->GetReflection();
  const bool add = field->is_repeated();
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: {
      auto v = ParseInt<int32_t>(text, "int32");
      if (!v) return Fail(v.error());
      Put(r, msg, field, *v, add);
      return {};
    }
    case FieldDescriptor::CPPTYPE_INT64: {
      auto v = ParseInt<int64_t>(text, "int64");
      if (!v) return Fail(v.error());
      Put(r, msg, field, *v, add);
      return {};
    }
    case FieldDescriptor::CPPTYPE_UINT32: {
      auto v = ParseInt<uint32_t>(text, "uint32");
      if (!v) return Fail(v.error());
      Put(r, msg, field, *v, add);
      return {};
    }
    case FieldDescriptor::CPPTYPE_UINT64: {
      auto v = ParseInt<uint64_t>(text, "uint64");
      if (!v) return Fail(v.error());
      Put(r, msg, field, *v, add);
      return {};
    }
    case FieldDescriptor::CPPTYPE_DOUBLE: {
      auto v = ParseFloat<double>(text, "double");
      if (!v) return Fail(v.error());
      Put(r, msg, field, *v, add);
      return {};
    }
    case FieldDescriptor::CPPTYPE_FLOAT: {
      auto v = ParseFloat<float>(text, "float");
      if (!v) return Fail(v.error());
      Put(r, msg, field, *v, add);
      return {};
    }
    case FieldDescriptor::CPPTYPE_BOOL: {
      auto v = ParseBool(text);
      if (!v) return Fail(v.error());
      Put(r, msg, field, *v, add);
      return {};
    }
    case FieldDescriptor::CPPTYPE_ENUM: {
      auto v = ParseEnum(field, text, unnamed);
      if (!v) return Fail(v.error());
      Put(r, msg, field, *v, add);
      return {};
    }
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string value(text);
      // Bytes and strings share this C++ type, so the declared type decides. Bytes are decoded
      // without `lenient`: the URL-safe alphabet and missing padding are refused.
      if (field->type() == FieldDescriptor::TYPE_BYTES) {
        auto bytes = Base64Decode(text, false);
        if (!bytes) return Fail(fmt::format("{} is not valid Base64", text::Quote(text)));
        value = std::move(*bytes);
      } else if (!text::ValidUtf8(text)) {
        // A string field holds UTF-8 in every form of the message: the JSON and YAML readers
        // and the binary form refuse anything else, and no writer could write it back.
        return Fail(NotValid(text, "UTF-8 text"));
      }
      Put(r, msg, field, std::move(value), add);
      return {};
    }
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      if (!IsDuration(field->message_type())) {
        return Fail(
            fmt::format("a {} cannot be given as text", field->message_type()->full_name()));
      }
      Message* m = add ? r->AddMessage(msg, field) : r->MutableMessage(msg, field);
      return ParseDuration(text, m);
    }
  }
  return Fail(NotValid(text, field->type_name()));
}

Result<std::string> FieldText(const Message& msg, const FieldDescriptor* field, int index) {
  const Reflection* r = msg.GetReflection();
  const bool one = index < 0;
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return Number(one ? r->GetInt32(msg, field) : r->GetRepeatedInt32(msg, field, index));
    case FieldDescriptor::CPPTYPE_INT64:
      return Number(one ? r->GetInt64(msg, field) : r->GetRepeatedInt64(msg, field, index));
    case FieldDescriptor::CPPTYPE_UINT32:
      return Number(one ? r->GetUInt32(msg, field) : r->GetRepeatedUInt32(msg, field, index));
    case FieldDescriptor::CPPTYPE_UINT64:
      return Number(one ? r->GetUInt64(msg, field) : r->GetRepeatedUInt64(msg, field, index));
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return Number(one ? r->GetDouble(msg, field) : r->GetRepeatedDouble(msg, field, index));
    case FieldDescriptor::CPPTYPE_FLOAT:
      return Number(one ? r->GetFloat(msg, field) : r->GetRepeatedFloat(msg, field, index));
    case FieldDescriptor::CPPTYPE_BOOL:
      return std::string((one ? r->GetBool(msg, field) : r->GetRepeatedBool(msg, field, index))
                             ? "true"
                             : "false");
    case FieldDescriptor::CPPTYPE_ENUM: {
      // Reads the number and not a value descriptor, so a number without a name is kept and
      // written in decimal.
      const int n = one ? r->GetEnumValue(msg, field) : r->GetRepeatedEnumValue(msg, field, index);
      const auto* v = field->enum_type()->FindValueByNumber(n);
      return v != nullptr ? v->name() : Number(n);
    }
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string s = one ? r->GetString(msg, field) : r->GetRepeatedString(msg, field, index);
      // Bytes return before the UTF-8 check, as they may hold any octets and their Base64 text is
      // plain ASCII.
      if (field->type() == FieldDescriptor::TYPE_BYTES) return Base64Encode(s);
      if (!text::ValidUtf8(s)) {
        return Fail(fmt::format("invalid UTF-8 in field {}", text::Quote(field->name())));
      }
      return s;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      // An unset singular submessage reads as its default instance, so an absent Duration gives
      // "0s"; a caller that must tell the two apart has to check presence itself.
      const Message& m = one ? r->GetMessage(msg, field) : r->GetRepeatedMessage(msg, field, index);
      if (!IsDuration(field->message_type())) {
        return Fail(fmt::format("a {} has no text form", field->message_type()->full_name()));
      }
      return FormatDuration(m);
    }
  }
  return Fail(fmt::format("field {} has no text form", text::Quote(field->name())));
}

}  // namespace ravelin::encoding
