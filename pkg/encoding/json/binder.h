#pragma once
// Binds a stream of JSON tokens to a message by its descriptor, with the proto3 JSON rules:
// fields by proto or JSON name, unknown keys skipped with their whole value, a field given
// twice refused and so are values for two fields of one oneof, null leaving the zero value,
// enums by name or 32-bit number, integers from whole numbers or numeric strings, strings only
// from strings. The well-known types of google/protobuf take their own forms (see
// WellKnown): wrappers as bare values, Timestamp, Duration and FieldMask as strings, Struct,
// Value and ListValue as any JSON, Any as "@type" with the fields of the type it names, that
// type's generated message in this process.
//
// The JSON reader drives it token by token (numbers arrive as their text); the YAML codec and
// the configuration scan replay their trees through it, so that every form follows the same
// rules. On a refusal a call returns false and error() says why.

#include <google/protobuf/message.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/encoding/field_lookup.h"
#include "pkg/encoding/well_known.h"
#include "pkg/errors/error.h"

namespace ravelin::encoding::json {

// Messages nest at most this deep, as protobuf's own binary parser allows; deeper nesting in
// fields is refused. Values under keys that name no field are skipped at any depth. Every
// message counts but a Duration, which the codecs treat as a scalar: a JSON object in a
// Struct is two (its Value and its Struct).
inline constexpr int kMaxMessageDepth = 100;

class Binder {
 public:
  explicit Binder(google::protobuf::Message* root) : root_(root) {}

  bool Null();
  bool Bool(bool b);
  bool RawNumber(std::string_view text);
  bool String(std::string_view s);
  bool StartObject();
  bool Key(std::string_view key);
  bool EndObject();
  bool StartArray();
  bool EndArray();

  // An Any's members go into the message its "@type" names, which may come last. So when
  // StartObject has opened an Any (WantsType), a reader that can look ahead gives the
  // "@type" it finds among the object's own members (TypeAhead); a reader that gives none
  // must give "@type" first.
  bool WantsType() const;
  bool TypeAhead(std::string_view url);

  const std::string& error() const { return error_; }
  // Where the last token went, as keys and list indexes from the root: "server.http.timeout",
  // "services[1].port". Empty before the first key.
  std::string Path() const;

 private:
  // A Struct is read as the map it holds and a ListValue as its list.
  enum class Kind { kMessage, kList, kMap, kSkip, kAny };
  enum class Type { kNull, kBool, kNumber, kString, kObject, kArray };
  struct Token {
    Type type;
    std::string_view text;  // number or string content
    bool boolean = false;
  };
  struct Frame {
    Kind kind;
    google::protobuf::Message* msg;
    // `msg`'s reflection, taken from types_ or from the frame above, never asked of `msg`.
    const google::protobuf::Reflection* refl = nullptr;
    size_t type = 0;  // kMessage: its entry in types_
    // kMessage: the field of the pending key, nullptr when that key names no field.
    // kList, kMap: the repeated or map field being filled.
    const google::protobuf::FieldDescriptor* field = nullptr;
    uint64_t seen = 0;               // kMessage: indexes of fields given so far (first 64)
    std::vector<bool> seen_more;     // kMessage: the same for indexes from 64 on
    std::string key;                 // kMessage: the last key given
    size_t items = 0;                // kList: elements given so far
    std::string map_key;             // kMap: the key whose value is next
    std::set<std::string> map_keys;  // kMap: keys given so far
    int depth = 0;                   // kSkip: open containers
    int levels = 0;                  // messages it counts towards kMaxMessageDepth
    bool any_inner = false;          // kMessage: the fields of an Any, closed with it
  };

  // What an Any holds while it is read; one per open kAny frame, innermost last.
  enum class Event { kNull, kBool, kNumber, kString, kKey, kStartObject, kStartArray, kEnd };
  struct AnyState {
    std::unique_ptr<google::protobuf::Message> inner;  // once "@type" is read
    WellKnown inner_kind = WellKnown::kNone;
    std::string url;
    enum class Next { kKey, kType, kValue, kSkip } next = Next::kKey;
    bool type_ahead = false;  // the type came by TypeAhead: its member is still to come
    bool value_seen = false;
  };

  bool Scalar(const Token& t);
  bool Open(const Token& t);
  bool Close();
  bool MessageValue(Frame& f, const Token& t);
  bool ListValue(Frame& f, const Token& t);
  bool MapValue(Frame& f, const Token& t);
  bool MarkSeen(Frame& f, const google::protobuf::FieldDescriptor* field);
  bool NullInto(Frame& f, const google::protobuf::FieldDescriptor* field);
  bool OneofFree(const Frame& f, const google::protobuf::FieldDescriptor* field);
  // A message frame takes the reflection and names of `type` (`msg`'s type, asked of `msg`
  // when null); a list or map frame the reflection of the message being filled.
  bool Push(Kind kind, google::protobuf::Message* msg,
            const google::protobuf::FieldDescriptor* field,
            const google::protobuf::Descriptor* type = nullptr);

  // A list (kList) or map (kMap) frame over `field` of `msg` itself: a ListValue or Struct,
  // which counts `levels` messages.
  bool PushValues(Kind kind, google::protobuf::Message* msg,
                  const google::protobuf::FieldDescriptor* field, int levels);

  // Reads `t` into `m`, a message of the well-known type `kind`; `field` names it in errors
  // (nullptr inside a Struct, a ListValue or an Any, and at the root).
  bool WellKnownValue(WellKnown kind, google::protobuf::Message* m,
                      const google::protobuf::FieldDescriptor* field, const Token& t);
  bool JsonValue(google::protobuf::Message* m, const google::protobuf::FieldDescriptor* field,
                 const Token& t);
  bool Leaf();
  bool RefuseWellKnown(const google::protobuf::FieldDescriptor* field,
                       const google::protobuf::Message* m, const Token& t);
  bool RefuseText(const google::protobuf::FieldDescriptor* field,
                  const google::protobuf::Message* m, const Error& error);
  // The field a list or map frame's elements are named by in errors.
  static const google::protobuf::FieldDescriptor* Named(const Frame& f) {
    return f.levels > 0 ? nullptr : f.field;
  }

  // The tokens of an Any's object.
  bool PushAny(google::protobuf::Message* any, const google::protobuf::FieldDescriptor* field);
  bool AnyToken(const Token& t);
  bool AnyEvent(Event e, std::string_view text, bool boolean);
  bool AnyType(std::string_view url);
  bool AnyTypeMember();
  bool AnyMember(Event e, std::string_view text, bool boolean);
  bool FinishAny();
  std::string AnyName() const;

  // The reflection and names of a message type, the same for every message of the type in
  // one tree. Asking a message costs two once-checks with their thread-local stores, and the
  // names a search: for a list of many messages that was a tenth of the reading.
  struct TypeInfo {
    const google::protobuf::Descriptor* type;
    const google::protobuf::Reflection* refl;
    std::shared_ptr<const FieldNames> names;
    int next = 0;  // the index of the field after the last one found: the likely next key
  };
  size_t TypeOf(const google::protobuf::Descriptor* type, const google::protobuf::Message* msg);

  // Stores `t` in `field` of `msg` (appending when `add`); false with error_ set when the
  // token does not fit the field. Sets `ignored` for an enum name that names no value.
  bool Store(const google::protobuf::Reflection* r, google::protobuf::Message* msg,
             const google::protobuf::FieldDescriptor* field, const Token& t, bool add,
             bool* ignored);
  bool Integer(const google::protobuf::FieldDescriptor* field, const Token& t, int64_t min,
               uint64_t max, int64_t* out_signed, uint64_t* out_unsigned);
  bool SetMapKey(google::protobuf::Message* entry, const google::protobuf::FieldDescriptor* map,
                 const std::string& key);
  static std::string Describe(const Token& t);
  bool Refuse(const google::protobuf::FieldDescriptor* field, const Token& t);
  bool Fail(std::string text);

  google::protobuf::Message* root_;
  bool started_ = false;
  int message_depth_ = 0;
  std::vector<Frame> frames_;
  std::vector<AnyState> anys_;
  std::vector<TypeInfo> types_;  // a few at most: searched in order
  std::string error_;
};

}  // namespace ravelin::encoding::json
