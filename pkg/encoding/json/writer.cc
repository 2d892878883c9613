#include "pkg/encoding/json/writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "pkg/encoding/base64.h"
#include "pkg/encoding/duration.h"
#include "pkg/encoding/field_text.h"
#include "pkg/encoding/json/options.h"
#include "pkg/text/quote.h"

namespace ravelin::encoding::json {
namespace {

using google::protobuf::EnumValueDescriptor;
using google::protobuf::FieldDescriptor;
using Msg = google::protobuf::Message;
using google::protobuf::Reflection;

constexpr char kHex[] = "0123456789abcdef";

// JSON has no literal for non-finite numbers, so they go as strings.
template <typename T>
void AppendFloat(T v, std::string& out) {
  if (std::isfinite(v)) {
    AppendNumber(v, out);
    return;
  }
  out += '"';
  AppendNumber(v, out);
  out += '"';
}

const std::string& WrittenName(const FieldDescriptor* field) {
  return ProtoNames() ? field->name() : field->json_name();
}

bool NeedsCare(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

void AppendEscape(unsigned char c, std::string& out) {
  out += '\\';
  switch (c) {
    case '"':
      out += '"';
      break;
    case '\\':
      out += '\\';
      break;
    case '\b':
      out += 'b';
      break;
    case '\f':
      out += 'f';
      break;
    case '\n':
      out += 'n';
      break;
    case '\r':
      out += 'r';
      break;
    case '\t':
      out += 't';
      break;
    default:
      out += "u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
  }
}

// Appends `s` as a JSON string: only the quotation mark, the backslash and control
// characters are escaped. Refuses text that is not valid UTF-8.
Result<void> AppendString(std::string_view s, std::string& out) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    size_t run = i;
    while (run < s.size() && !NeedsCare(static_cast<unsigned char>(s[run]))) ++run;
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      AppendEscape(c, out);
      ++i;
      continue;
    }
    const text::Rune r = text::DecodeRune(s.substr(i));
    if (r.value < 0) return Fail("json: invalid UTF-8 in string");
    out.append(s.data() + i, r.size);
    i += r.size;
  }
  out += '"';
  return {};
}

class MessageWriter {
 public:
  explicit MessageWriter(std::string& out) : out_(out) {}

  Result<void> WriteMessage(const Msg& msg) {
    if (IsDuration(msg.GetDescriptor())) return Duration(msg);
    const auto* desc = msg.GetDescriptor();
    const Reflection* refl = msg.GetReflection();
    out_ += '{';
    bool first = true;
    for (int i = 0; i < desc->field_count(); ++i) {
      const FieldDescriptor* f = desc->field(i);
      if (f->containing_oneof() != nullptr && !refl->HasField(msg, f)) continue;
      if (!first) out_ += ',';
      first = false;
      out_ += '"';
      out_ += WrittenName(f);
      out_ += "\":";
      Result<void> r = f->is_map()        ? Map(msg, f)
                       : f->is_repeated() ? List(msg, f)
                                          : Value(msg, f, -1);
      if (!r) return r;
    }
    out_ += '}';
    return {};
  }

 private:
  Result<void> Duration(const Msg& msg) {
    auto text = FormatDuration(msg);
    if (!text) return Fail(text.error());
    out_ += '"';
    out_ += *text;
    out_ += '"';
    return {};
  }

  // A singular field (`i` -1) or one list element; an absent message is null.
  Result<void> Value(const Msg& msg, const FieldDescriptor* f, int i) {
    const Reflection* refl = msg.GetReflection();
    const bool one = i < 0;
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        AppendNumber(one ? refl->GetInt32(msg, f) : refl->GetRepeatedInt32(msg, f, i), out_);
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        AppendNumber(one ? refl->GetUInt32(msg, f) : refl->GetRepeatedUInt32(msg, f, i), out_);
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        Quoted(one ? refl->GetInt64(msg, f) : refl->GetRepeatedInt64(msg, f, i));
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        Quoted(one ? refl->GetUInt64(msg, f) : refl->GetRepeatedUInt64(msg, f, i));
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        AppendFloat(one ? refl->GetDouble(msg, f) : refl->GetRepeatedDouble(msg, f, i), out_);
        break;
      case FieldDescriptor::CPPTYPE_FLOAT:
        AppendFloat(one ? refl->GetFloat(msg, f) : refl->GetRepeatedFloat(msg, f, i), out_);
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        out_ += (one ? refl->GetBool(msg, f) : refl->GetRepeatedBool(msg, f, i)) ? "true" : "false";
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        Enum(f, one ? refl->GetEnumValue(msg, f) : refl->GetRepeatedEnumValue(msg, f, i));
        break;
      case FieldDescriptor::CPPTYPE_STRING: {
        std::string scratch;
        return String(f, one ? refl->GetStringReference(msg, f, &scratch)
                             : refl->GetRepeatedStringReference(msg, f, i, &scratch));
      }
      case FieldDescriptor::CPPTYPE_MESSAGE:
        if (!one) return WriteMessage(refl->GetRepeatedMessage(msg, f, i));
        if (!refl->HasField(msg, f)) {
          out_ += "null";
          return {};
        }
        return WriteMessage(refl->GetMessage(msg, f));
    }
    return {};
  }

  Result<void> List(const Msg& msg, const FieldDescriptor* f) {
    const Reflection* refl = msg.GetReflection();
    out_ += '[';
    const int n = refl->FieldSize(msg, f);
    for (int i = 0; i < n; ++i) {
      if (i > 0) out_ += ',';
      if (auto r = Value(msg, f, i); !r) return r;
    }
    out_ += ']';
    return {};
  }

  // Map entries are written in key order so that the same map always gives the same bytes.
  Result<void> Map(const Msg& msg, const FieldDescriptor* f) {
    const Reflection* refl = msg.GetReflection();
    const FieldDescriptor* key = f->message_type()->map_key();
    const FieldDescriptor* value = f->message_type()->map_value();
    std::vector<const Msg*> entries;
    for (int i = 0, n = refl->FieldSize(msg, f); i < n; ++i) {
      entries.push_back(&refl->GetRepeatedMessage(msg, f, i));
    }
    std::sort(entries.begin(), entries.end(),
              [key](const auto* a, const auto* b) { return KeyLess(*a, *b, key); });
    out_ += '{';
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) out_ += ',';
      if (auto r = Key(*entries[i], key); !r) return r;
      out_ += ':';
      if (auto r = MapValue(*entries[i], value); !r) return r;
    }
    out_ += '}';
    return {};
  }

  // An entry whose message value was never set still holds one (the empty message), so it is
  // written as {} where a singular field would be null.
  Result<void> MapValue(const Msg& entry, const FieldDescriptor* value) {
    if (value->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      return WriteMessage(entry.GetReflection()->GetMessage(entry, value));
    }
    return Value(entry, value, -1);
  }

  static bool KeyLess(const Msg& a, const Msg& b, const FieldDescriptor* key) {
    const Reflection* r = a.GetReflection();
    switch (key->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        return r->GetInt32(a, key) < r->GetInt32(b, key);
      case FieldDescriptor::CPPTYPE_UINT32:
        return r->GetUInt32(a, key) < r->GetUInt32(b, key);
      case FieldDescriptor::CPPTYPE_INT64:
        return r->GetInt64(a, key) < r->GetInt64(b, key);
      case FieldDescriptor::CPPTYPE_UINT64:
        return r->GetUInt64(a, key) < r->GetUInt64(b, key);
      case FieldDescriptor::CPPTYPE_BOOL:
        return r->GetBool(a, key) < r->GetBool(b, key);
      default:
        return r->GetString(a, key) < r->GetString(b, key);
    }
  }

  Result<void> Key(const Msg& entry, const FieldDescriptor* key) {
    const Reflection* r = entry.GetReflection();
    switch (key->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING: {
        std::string scratch;
        return String(key, r->GetStringReference(entry, key, &scratch));
      }
      case FieldDescriptor::CPPTYPE_INT32:
        Quoted(r->GetInt32(entry, key));
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        Quoted(r->GetUInt32(entry, key));
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        Quoted(r->GetInt64(entry, key));
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        Quoted(r->GetUInt64(entry, key));
        break;
      default:
        out_ += r->GetBool(entry, key) ? "\"true\"" : "\"false\"";
        break;
    }
    return {};
  }

  template <typename T>
  void Quoted(T v) {
    out_ += '"';
    AppendNumber(v, out_);
    out_ += '"';
  }

  void Enum(const FieldDescriptor* f, int number) {
    if (const EnumValueDescriptor* v = f->enum_type()->FindValueByNumber(number)) {
      out_ += '"';
      out_ += v->name();
      out_ += '"';
    } else {
      AppendNumber(number, out_);
    }
  }

  Result<void> String(const FieldDescriptor* f, const std::string& s) {
    if (f->type() == FieldDescriptor::TYPE_BYTES) {
      out_ += '"';
      out_ += Base64Encode(s);
      out_ += '"';
      return {};
    }
    if (auto r = AppendString(s, out_); !r) {
      return Fail(r.error().Prefixed(fmt::format("json: field {}: ", text::Quote(f->name()))));
    }
    return {};
  }

  std::string& out_;
};

}  // namespace

Result<std::string> Marshal(const Msg& msg) {
  std::string out;
  out.reserve(256);
  MessageWriter w(out);
  if (auto r = w.WriteMessage(msg); !r) return Fail(r.error());
  return out;
}

}  // namespace ravelin::encoding::json
