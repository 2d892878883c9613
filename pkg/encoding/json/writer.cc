/*
 * Turns a protobuf message into JSON text by walking its descriptor through reflection and
 * appending to one string. Marshal owns that string and lends it to a writer, whose WriteMessage
 * chooses between a plain object and a well-known form. Both routes come back to WriteMessage for
 * nested messages, by way of the code for values, lists and maps. Output goes out before all
 * checks are done, so a failure leaves half-written text behind; errors travel up as Result and
 * Marshal then drops the string, which is why nothing is rolled back on the way.
 */
#include "pkg/encoding/json/writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "pkg/encoding/base64.h"
#include "pkg/encoding/duration.h"
#include "pkg/encoding/field_mask.h"
#include "pkg/encoding/field_text.h"
#include "pkg/encoding/json/binder.h"
#include "pkg/encoding/json/options.h"
#include "pkg/encoding/timestamp.h"
#include "pkg/encoding/well_known.h"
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

// Asks the process-wide option again for each field, so switching it in the middle of a message
// would mix both naming styles in one output.
const std::string& WrittenName(const FieldDescriptor* field) {
  return ProtoNames() ? field->name() : field->json_name();
}

// Bytes from 0x80 up are not escaped; they end the run so that AppendString can decode and check
// the sequence they begin. DEL (0x7f) passes as an ordinary character.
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
    // Copies the longest stretch that needs no care in one append. For ab"c the run stops at 2,
    // "ab" is copied, the quotation mark is escaped, and the next round copies "c".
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

// Holds the state of one document: a reference to the caller's string, which must outlive the
// writer, and the nesting count. Marshal makes a new writer for each call, so the count starts at
// 0.
class MessageWriter {
 public:
  explicit MessageWriter(std::string& out) : out_(out) {}

  // Messages nest as deep as the reader allows, counted as it counts them, so that the
  // writer writes all that the reader reads; only an Any, whose content is bytes, could hold
  // more.
  Result<void> WriteMessage(const Msg& msg) {
    const WellKnown kind = WellKnownOf(msg.GetDescriptor());
    // A Duration returns before the count is touched: it holds no further messages and takes up no
    // level, so it can still be written inside a message at the deepest allowed level.
    if (kind == WellKnown::kDuration) return Duration(msg);
    // The outermost message counts as 1, so exactly kMaxMessageDepth levels pass and the next one
    // is refused. This also bounds the recursion, and with it the use of the stack.
    if (++depth_ > kMaxMessageDepth) {
      return Fail(fmt::format("json: messages nested deeper than {}", kMaxMessageDepth));
    }
    Result<void> r;
    if (kind == WellKnown::kNone) {
      out_ += '{';
      r = Fields(msg, true);
      // Appended even when Fields failed; `r` carries the failure to the caller and the text is
      // discarded.
      out_ += '}';
    } else {
      r = WellKnownMessage(kind, msg);
    }
    --depth_;
    return r;
  }

 private:
  // The fields of `msg`, each after a comma unless `first`.
  Result<void> Fields(const Msg& msg, bool first) {
    const auto* desc = msg.GetDescriptor();
    const Reflection* refl = msg.GetReflection();
    for (int i = 0; i < desc->field_count(); ++i) {
      const FieldDescriptor* f = desc->field(i);
      // Members of a oneof are left out unless set, since writing the unset ones as zero values
      // would hide which one was chosen. A proto3 `optional` field sits in a oneof of its own, so
      // it is left out as well when unset.
      if (f->containing_oneof() != nullptr && !refl->HasField(msg, f)) continue;
      if (!first) out_ += ',';
      first = false;
      out_ += '"';
      out_ += WrittenName(f);
      out_ += "\":";
      // A map field also counts as repeated, so is_map has to be asked first; otherwise a map
      // would come out as a list of entry objects.
      Result<void> r = f->is_map()        ? Map(msg, f)
                       : f->is_repeated() ? List(msg, f)
                                          : Value(msg, f, -1);
      if (!r) return r;
    }
    return {};
  }

  Result<void> WellKnownMessage(WellKnown kind, const Msg& msg) {
    const google::protobuf::Descriptor* desc = msg.GetDescriptor();
    switch (kind) {
      case WellKnown::kTimestamp:
        return Text(FormatTimestamp(msg));
      case WellKnown::kFieldMask:
        return Text(FormatFieldMask(msg));
      case WellKnown::kWrapper:
        // Field 1 of a wrapper is its value, written by the rules of its type: an Int64Value of 5
        // gives "5" in quotes, an Int32Value gives a bare 5. A wrapper that is present but empty
        // gives the zero value; the null for an absent one comes from Value in the parent.
        return Value(msg, desc->FindFieldByNumber(1), -1);
      case WellKnown::kStruct:
        return Map(msg, desc->FindFieldByNumber(1));
      case WellKnown::kListValue:
        return List(msg, desc->FindFieldByNumber(1));
      case WellKnown::kValue:
        return JsonValue(msg);
      case WellKnown::kAny:
        return Any(msg);
      default:
        return Duration(msg);
    }
  }

  Result<void> Text(const Result<std::string>& text) {
    if (!text) return Fail(text.error());
    return AppendString(*text, out_);
  }

  // A Value without a kind is written as null, as is a null.
  Result<void> JsonValue(const Msg& msg) {
    const Reflection* refl = msg.GetReflection();
    const FieldDescriptor* kind =
        refl->GetOneofFieldDescriptor(msg, msg.GetDescriptor()->oneof_decl(0));
    // The one enum among the members of this oneof is the null, so the C++ type is enough to
    // recognise it.
    if (kind == nullptr || kind->cpp_type() == FieldDescriptor::CPPTYPE_ENUM) {
      out_ += "null";
      return {};
    }
    // AppendFloat would put NaN in quotes, and inside a Value that would read back as a string
    // instead of a number, so it is refused here.
    if (kind->cpp_type() == FieldDescriptor::CPPTYPE_DOUBLE &&
        !std::isfinite(refl->GetDouble(msg, kind))) {
      return Fail(
          fmt::format("json: a google.protobuf.Value cannot hold {}", refl->GetDouble(msg, kind)));
    }
    return Value(msg, kind, -1);
  }

  // A Value without a kind is what an Any of a Value without "value" holds, so that is how
  // such an Any is written; elsewhere (no reader makes one) it is written as null.
  static bool IsKindless(const Msg& msg) {
    const auto* desc = msg.GetDescriptor();
    return WellKnownOf(desc) == WellKnown::kValue &&
           msg.GetReflection()->GetOneofFieldDescriptor(msg, desc->oneof_decl(0)) == nullptr;
  }

  // {"@type": URL, the fields of the message it holds}, or for a well-known type
  // {"@type": URL, "value": its form}; an Any with neither URL nor bytes is {}.
  Result<void> Any(const Msg& msg) {
    const Reflection* refl = msg.GetReflection();
    const auto* desc = msg.GetDescriptor();
    // GetStringReference may return a reference into the message or fill the scratch string and
    // return that, so both scratch strings must live as long as `url` and `bytes`.
    std::string url_scratch;
    std::string bytes_scratch;
    const std::string& url =
        refl->GetStringReference(msg, desc->FindFieldByNumber(1), &url_scratch);
    const std::string& bytes =
        refl->GetStringReference(msg, desc->FindFieldByNumber(2), &bytes_scratch);
    if (url.empty() && bytes.empty()) {
      out_ += "{}";
      return {};
    }
    // The type name is what follows the last slash: "a/b/pkg.T" gives "pkg.T". A URL without a
    // slash is refused, and so is an empty URL that comes with bytes.
    const size_t slash = url.rfind('/');
    const google::protobuf::Descriptor* type =
        slash == std::string::npos
            ? nullptr
            : google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
                  url.substr(slash + 1));
    if (type == nullptr) {
      return Fail(fmt::format("json: unknown type {} in google.protobuf.Any", text::Quote(url)));
    }
    std::unique_ptr<Msg> inner(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(type)->New());
    // The partial parse accepts content that lacks proto2 required fields; only malformed bytes
    // fail.
    if (!inner->ParsePartialFromString(bytes)) {
      return Fail(fmt::format("json: invalid {} in google.protobuf.Any", type->full_name()));
    }
    out_ += "{\"@type\":";
    if (auto r = AppendString(url, out_); !r) return r;
    if (WellKnownOf(type) == WellKnown::kNone) {
      // The fields join the object that already holds "@type", so this calls Fields directly
      // instead of WriteMessage and has to count the level itself. An Any with a plain message
      // thus takes two levels, one for itself and one for its content. Passing false as `first`
      // puts the comma after the URL.
      ++depth_;
      auto r = depth_ > kMaxMessageDepth
                   ? Fail(fmt::format("json: messages nested deeper than {}", kMaxMessageDepth))
                   : Fields(*inner, false);
      --depth_;
      if (!r) return r;
    } else if (!IsKindless(*inner)) {
      out_ += ",\"value\":";
      // WriteMessage counts the level here. An Any inside an Any also takes this branch, which
      // keeps the two "@type" members in separate objects.
      if (auto r = WriteMessage(*inner); !r) return r;
    }
    out_ += '}';
    return {};
  }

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
        // Many JSON readers keep numbers as doubles, which are exact for integers only up to 2^53;
        // the quotes preserve every digit.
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
        // Reads the raw number rather than a value descriptor, so Enum can still write a number
        // that has no name.
        Enum(f, one ? refl->GetEnumValue(msg, f) : refl->GetRepeatedEnumValue(msg, f, i));
        break;
      case FieldDescriptor::CPPTYPE_STRING: {
        std::string scratch;
        return String(f, one ? refl->GetStringReference(msg, f, &scratch)
                             : refl->GetRepeatedStringReference(msg, f, i, &scratch));
      }
      case FieldDescriptor::CPPTYPE_MESSAGE:
        if (!one) return WriteMessage(refl->GetRepeatedMessage(msg, f, i));
        // GetMessage on an absent field gives the default instance. Without this test an absent
        // message would look like an empty one, and a type that contains itself would be followed
        // down until the depth limit refused it.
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
    // Sorts pointers, so no entry is copied. They stay valid because the message is not changed
    // while it is written.
    std::vector<const Msg*> entries;
    for (int i = 0, n = refl->FieldSize(msg, f); i < n; ++i) {
      entries.push_back(&refl->GetRepeatedMessage(msg, f, i));
    }
    // Integer keys compare as numbers although they are written as strings, so "2" comes before
    // "10"; string keys compare by bytes and false comes before true.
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
      // When the message is a Value without a kind, as can happen in a Struct, this path gives
      // null and not {}.
      return WriteMessage(entry.GetReflection()->GetMessage(entry, value));
    }
    return Value(entry, value, -1);
  }

  // Both entries belong to the same map field, so the reflection of `a` serves for `b` too. Map
  // keys can only be integers, booleans or strings, which leaves strings for the default branch.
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

  // JSON object keys must be strings, so numbers and booleans get quotes here, 32-bit integers
  // included, unlike the same types as values.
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
    // The number is ignored for such a field: it gives null even when the number has no name.
    if (IsNullValue(f)) {
      out_ += "null";
      return;
    }
    if (const EnumValueDescriptor* v = f->enum_type()->FindValueByNumber(number)) {
      out_ += '"';
      out_ += v->name();
      out_ += '"';
    } else {
      AppendNumber(number, out_);
    }
  }

  // The bytes test comes first because bytes may hold anything and would fail the UTF-8 check;
  // Base64 text needs no escaping. An error names only the innermost field, by its proto name
  // whatever ProtoNames says, and for a map key that name is "key".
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
  // Messages now being written, Durations not counted.
  int depth_ = 0;
};

}  // namespace

Result<std::string> Marshal(const Msg& msg) {
  std::string out;
  // Only a starting size that spares small messages repeated growth; the string grows beyond it as
  // needed.
  out.reserve(256);
  MessageWriter w(out);
  if (auto r = w.WriteMessage(msg); !r) return Fail(r.error());
  return out;
}

}  // namespace ravelin::encoding::json
