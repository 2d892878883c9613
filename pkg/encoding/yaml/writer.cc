/*
 * Writes a message as a YAML document by walking it with reflection and sending libyaml one event
 * after another. Marshal opens the stream, Writer sends the root mapping and all below it, and
 * Emitter collects the bytes in a string that is taken once the stream has ended. Nested
 * well-known messages take a detour through JSON text and a value tree. Any failure is passed
 * straight up, and the text gathered so far is dropped.
 */
#include "pkg/encoding/yaml/writer.h"

#include <fmt/format.h>
#include <yaml.h>

#include "pkg/encoding/duration.h"
#include "pkg/encoding/field_text.h"
#include "pkg/encoding/json/reader.h"
#include "pkg/encoding/json/writer.h"
#include "pkg/encoding/value.h"
#include "pkg/encoding/well_known.h"

namespace ravelin::encoding::yaml {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// libyaml's emitter, writing into a string. It chooses quoting and escapes itself, so that
// every text reads back as written.
class Emitter {
 public:
  Emitter() {
    yaml_emitter_initialize(&emitter_);
    // libyaml keeps the address of out_ and writes to it later, so the object must stay where it
    // was built.
    yaml_emitter_set_output(&emitter_, &Emitter::Append, &out_);
    yaml_emitter_set_unicode(&emitter_, 1);
    // A negative width means no limit, so long text is not folded over several lines.
    yaml_emitter_set_width(&emitter_, -1);
    yaml_emitter_set_indent(&emitter_, 2);
  }
  ~Emitter() { yaml_emitter_delete(&emitter_); }
  // A copy would share libyaml's buffers, which both destructors would free, and would go on
  // writing into the first object's string.
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  Result<void> Begin() {
    yaml_event_t e;
    yaml_stream_start_event_initialize(&e, YAML_UTF8_ENCODING);
    if (auto r = Emit(e); !r) return r;
    // The last argument marks the document start as implicit, so no "---" line is written.
    yaml_document_start_event_initialize(&e, nullptr, nullptr, nullptr, 1);
    return Emit(e);
  }
  Result<void> End() {
    yaml_event_t e;
    yaml_document_end_event_initialize(&e, 1);
    if (auto r = Emit(e); !r) return r;
    yaml_stream_end_event_initialize(&e);
    return Emit(e);
  }
  // Callers ask for flow style when they know the collection is empty, which gives {} or [] on the
  // key's own line.
  Result<void> BeginMap(bool flow) {
    yaml_event_t e;
    yaml_mapping_start_event_initialize(&e, nullptr, nullptr, 1,
                                        flow ? YAML_FLOW_MAPPING_STYLE : YAML_BLOCK_MAPPING_STYLE);
    return Emit(e);
  }
  Result<void> EndMap() {
    yaml_event_t e;
    yaml_mapping_end_event_initialize(&e);
    return Emit(e);
  }
  Result<void> BeginSeq(bool flow) {
    yaml_event_t e;
    yaml_sequence_start_event_initialize(
        &e, nullptr, nullptr, 1, flow ? YAML_FLOW_SEQUENCE_STYLE : YAML_BLOCK_SEQUENCE_STYLE);
    return Emit(e);
  }
  Result<void> EndSeq() {
    yaml_event_t e;
    yaml_sequence_end_event_initialize(&e);
    return Emit(e);
  }
  // Plain scalars are for numbers, booleans and null; text goes double-quoted so that no
  // reader takes it for another type.
  Result<void> Scalar(std::string_view text, bool plain) {
    yaml_event_t e;
    // libyaml copies the text and does not change it, which is why the const_cast is acceptable
    // and the view need not outlive the call. The two flags of 1 leave out a type tag in plain and
    // in quoted style alike.
    if (yaml_scalar_event_initialize(
            &e, nullptr, nullptr, reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data())),
            static_cast<int>(text.size()), 1, 1,
            plain ? YAML_PLAIN_SCALAR_STYLE : YAML_DOUBLE_QUOTED_SCALAR_STYLE) == 0) {
      return Fail("yaml: invalid UTF-8 in text");
    }
    return Emit(e);
  }

  // To be called after End: libyaml buffers its output and may hold events back to look ahead, so
  // before that the text can be incomplete.
  std::string Take() { return std::move(out_); }

 private:
  static int Append(void* out, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(buffer), size);
    // Nonzero tells libyaml that the write succeeded.
    return 1;
  }
  Result<void> Emit(yaml_event_t& e) {
    // libyaml takes over the event whether or not the call succeeds, so the callers never delete
    // it. Because events can be held back, an error may belong to an earlier event than the one
    // just sent.
    if (yaml_emitter_emit(&emitter_, &e) != 0) return {};
    return Fail(fmt::format(
        "yaml: {}", emitter_.problem != nullptr ? emitter_.problem : "cannot write the document"));
  }

  yaml_emitter_t emitter_;
  std::string out_;
};

// Each writing method that succeeds sends exactly one complete YAML node. Mappings depend on this,
// since libyaml tells keys from values only by their turn.
class Writer {
 public:
  explicit Writer(Emitter& out) : out_(out) {}

  Result<void> WriteMessage(const Message& msg) {
    const auto* desc = msg.GetDescriptor();
    const auto* refl = msg.GetReflection();
    if (auto r = out_.BeginMap(desc->field_count() == 0); !r) return r;
    for (int i = 0; i < desc->field_count(); ++i) {
      const FieldDescriptor* f = desc->field(i);
      // An unset member must leave out its key too, not just its value. This also applies to
      // proto3 `optional` fields, which protobuf places in a oneof of their own.
      if (f->containing_oneof() != nullptr && !refl->HasField(msg, f)) continue;
      if (auto r = out_.Scalar(f->name(), true); !r) return r;
      Result<void> r = f->is_map()        ? Map(msg, f)
                       : f->is_repeated() ? List(msg, f)
                                          : Singular(msg, f);
      if (!r) return r;
    }
    return out_.EndMap();
  }

 private:
  Result<void> Singular(const Message& msg, const FieldDescriptor* f) {
    const auto* refl = msg.GetReflection();
    if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) return Scalar(msg, f, -1);
    // An absent message keeps its key with a null, which the reader takes as leaving the field
    // alone; {} would read back as a message that is present but empty.
    if (!refl->HasField(msg, f)) return out_.Scalar("~", true);
    if (!IsPlainMessage(f)) return Scalar(msg, f, -1);
    return Nested(refl->GetMessage(msg, f));
  }

  Result<void> List(const Message& msg, const FieldDescriptor* f) {
    const int n = msg.GetReflection()->FieldSize(msg, f);
    if (auto r = out_.BeginSeq(n == 0); !r) return r;
    for (int i = 0; i < n; ++i) {
      auto r = IsPlainMessage(f) ? Nested(msg.GetReflection()->GetRepeatedMessage(msg, f, i))
                                 : Scalar(msg, f, i);
      if (!r) return r;
    }
    return out_.EndSeq();
  }

  // A message of a well-known type goes in its JSON form, which the reader binds as JSON.
  Result<void> Nested(const Message& msg) {
    if (WellKnownOf(msg.GetDescriptor()) == WellKnown::kNone) return WriteMessage(msg);
    auto text = json::Marshal(msg);
    if (!text) return Fail(text.error().Prefixed("yaml: "));
    // Going through a tree keeps the JSON types apart: in a Struct the number 5 comes out as 5 and
    // the string "5" as "5" in quotes.
    auto tree = json::UnmarshalTree(*text);
    if (!tree) return Fail(tree.error().Prefixed("yaml: "));
    return Tree(*tree);
  }

  // A tree of the JSON writer's, no deeper than the message it came from.
  Result<void> Tree(const Value& v) {
    if (v.is_null()) return out_.Scalar("~", true);
    if (v.is<bool>()) return out_.Scalar(v.as<bool>() ? "true" : "false", true);
    // The number's own text is passed on, so no digits are lost by converting it.
    if (v.is<Number>()) return out_.Scalar(v.as<Number>().text, true);
    if (v.is<std::string>()) return out_.Scalar(v.as<std::string>(), false);
    if (v.is<encoding::List>()) {
      const auto& list = v.as<encoding::List>();
      if (auto r = out_.BeginSeq(list.empty()); !r) return r;
      for (const Value& item : list) {
        if (auto r = Tree(item); !r) return r;
      }
      return out_.EndSeq();
    }
    // The other kinds have been ruled out above, so the value is taken as a map here.
    const auto& map = v.as<encoding::Map>();
    if (auto r = out_.BeginMap(map.empty()); !r) return r;
    for (const auto& [key, item] : map) {
      if (auto r = out_.Scalar(key, false); !r) return r;
      if (auto r = Tree(item); !r) return r;
    }
    return out_.EndMap();
  }

  Result<void> Map(const Message& msg, const FieldDescriptor* f) {
    const auto* refl = msg.GetReflection();
    const int n = refl->FieldSize(msg, f);
    if (auto r = out_.BeginMap(n == 0); !r) return r;
    const FieldDescriptor* key = f->message_type()->map_key();
    const FieldDescriptor* value = f->message_type()->map_value();
    for (int i = 0; i < n; ++i) {
      const Message& entry = refl->GetRepeatedMessage(msg, f, i);
      // Keys follow the same quoting rules as values: an int32 key 7 is written as 7, a string key
      // 7 as "7".
      if (auto r = Scalar(entry, key, -1); !r) return r;
      // An entry whose message value was never set still holds the empty message.
      auto r = IsPlainMessage(value) ? Nested(entry.GetReflection()->GetMessage(entry, value))
                                     : Scalar(entry, value, -1);
      if (!r) return r;
    }
    return out_.EndMap();
  }

  Result<void> Scalar(const Message& msg, const FieldDescriptor* f, int index) {
    auto text = FieldText(msg, f, index);
    if (!text) return Fail(text.error().Prefixed("yaml: "));
    // Quoting follows the field's type, not the look of the text. 64-bit integers fall to the
    // default and are quoted, as in proto3 JSON, where many readers would round them as doubles:
    // int32 7 gives 7, int64 7 gives "7".
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_DOUBLE:
      case FieldDescriptor::CPPTYPE_FLOAT:
        return out_.Scalar(NonFinite(*text), true);
      case FieldDescriptor::CPPTYPE_ENUM:
        // A named value is quoted as text; a number without a name, such as 9, stays plain so that
        // it reads back as a number.
        return out_.Scalar(*text, !IsName(*text));
      case FieldDescriptor::CPPTYPE_INT32:
      case FieldDescriptor::CPPTYPE_UINT32:
      case FieldDescriptor::CPPTYPE_BOOL:
        return out_.Scalar(*text, true);
      default:
        return out_.Scalar(*text, false);
    }
  }

  // Protobuf enum names are identifiers and cannot begin with a digit or a minus, so the first
  // character is enough to decide.
  static bool IsName(const std::string& text) { return text[0] != '-' && !std::isdigit(text[0]); }
  // Non-finite numbers in the core schema's spelling.
  static std::string NonFinite(const std::string& text) {
    // Left plain in the JSON spelling, these words would be text under the core schema; the reader
    // turns the dotted forms back.
    if (text == "NaN") return ".nan";
    if (text == "Infinity") return ".inf";
    if (text == "-Infinity") return "-.inf";
    return text;
  }

  // Borrowed, so the emitter must outlive the writer; Marshal declares it first.
  Emitter& out_;
};

}  // namespace

Result<std::string> Marshal(const Message& msg) {
  Emitter out;
  if (auto r = out.Begin(); !r) return Fail(r.error());
  Writer w(out);
  if (auto r = w.WriteMessage(msg); !r) return Fail(r.error());
  // End comes before Take because ending the stream makes libyaml flush what it still holds into
  // the string.
  if (auto r = out.End(); !r) return Fail(r.error());
  return out.Take();
}

}  // namespace ravelin::encoding::yaml
