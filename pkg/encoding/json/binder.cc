/*
 * Turns a stream of JSON tokens into fields of a protobuf message, keeping a stack of frames for
 * the open containers. Scalars and opening tokens act on the innermost frame: a message frame uses
 * the field Key left pending, a list frame appends, a map frame adds an entry under its last key,
 * and a skip frame swallows the token. Open pushes frames and Close pops them, so the caller must
 * give balanced tokens and a key before each member's value. message_depth_ follows the stack, and
 * a failure sets error_ without undoing what is already stored.
 */
#include "pkg/encoding/json/binder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "pkg/encoding/base64.h"
#include "pkg/encoding/field_lookup.h"
#include "pkg/encoding/field_text.h"
#include "pkg/encoding/json/number.h"
#include "pkg/text/quote.h"

namespace ravelin::encoding::json {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

std::string TypeName(const FieldDescriptor* f) {
  // Tested first because a map field is also repeated and would otherwise be named as a list of
  // its entry type.
  if (f->is_map()) return "map";
  std::string name = f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE
                         ? f->message_type()->full_name()
                     : f->cpp_type() == FieldDescriptor::CPPTYPE_ENUM ? f->enum_type()->full_name()
                                                                      : f->type_name();
  return f->is_repeated() ? "list of " + name : name;
}

// Whether `key` is a whole number written the one way it prints ("-12", not "-012", "12.0",
// "1.2e1" or "-0"), so that keys naming the same number cannot pass the duplicate check apart.
bool IsCanonicalInteger(std::string_view key) {
  const bool negative = key.starts_with('-');
  if (negative) key.remove_prefix(1);
  // The empty test is needed for a lone "-", since all_of accepts an empty range and key[0] is
  // read below.
  if (key.empty() || !std::ranges::all_of(key, [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  // "0" passes as a single unsigned digit, while "-0" and "012" fail.
  return key[0] != '0' || (key.size() == 1 && !negative);
}

}  // namespace

// Tokens without content of their own still carry text, so that Describe can show them when they
// are refused.
bool Binder::Null() { return Scalar({Type::kNull, "null"}); }
bool Binder::Bool(bool b) { return Scalar({Type::kBool, b ? "true" : "false", b}); }
bool Binder::RawNumber(std::string_view text) { return Scalar({Type::kNumber, text}); }
bool Binder::String(std::string_view s) { return Scalar({Type::kString, s}); }
bool Binder::StartObject() { return Open({Type::kObject, "{"}); }
bool Binder::StartArray() { return Open({Type::kArray, "["}); }
bool Binder::EndObject() { return Close(); }
bool Binder::EndArray() { return Close(); }

bool Binder::Key(std::string_view key) {
  // A frame must be open here, as back() on an empty stack is undefined. Keys in a skip frame fall
  // through every branch and are accepted unread.
  Frame& f = frames_.back();
  if (f.kind == Kind::kMap) {
    f.map_key.assign(key);
    // Map keys are compared as text; SetMapKey later accepts just one spelling per key, so equal
    // text and equal key mean the same.
    if (!f.map_keys.insert(f.map_key).second) {
      return Fail(fmt::format("duplicate key {} in map field {}", text::Quote(key),
                              text::Quote(f.field->name())));
    }
  } else if (f.kind == Kind::kMessage) {
    f.key.assign(key);
    TypeInfo& type = types_[f.type];
    // The field stays pending in the frame until MessageValue or Open takes it; nullptr makes the
    // coming value be skipped. `next` is shared by all messages of the type, which suits lists
    // whose elements repeat the same key order.
    f.field = type.names->FindNext(&type.next, key);
    if (f.field == nullptr) {
      if (f.any_inner && key == "@type") return AnyTypeMember();
      return true;
    }
    // Marked by field rather than by key text, so giving the proto name and then the JSON name of
    // one field counts as a duplicate. A null value counts as given too.
    if (!MarkSeen(f, f.field)) return Fail(fmt::format("duplicate field {}", text::Quote(key)));
  } else if (f.kind == Kind::kAny) {
    return AnyEvent(Event::kKey, key, false);
  }
  return true;
}

// Returns false when the field was already marked. Indexes below 64 use the bit mask, so ordinary
// messages allocate nothing; index 70 uses more[6] of a vector made on first need.
bool Binder::MarkSeen(Frame& f, const FieldDescriptor* field) {
  const int i = field->index();
  if (i < 64) {
    const uint64_t bit = uint64_t{1} << i;
    if ((f.seen & bit) != 0) return false;
    f.seen |= bit;
    return true;
  }
  auto& more = f.seen_more;
  if (more.empty()) more.resize(field->containing_type()->field_count() - 64);
  if (more[i - 64]) return false;
  more[i - 64] = true;
  return true;
}

// Returns an index and not a pointer, because a later push_back may move the entries while frames
// still refer to them.
size_t Binder::TypeOf(const Descriptor* type, const Message* msg) {
  for (size_t i = 0; i < types_.size(); ++i) {
    if (types_[i].type == type) return i;
  }
  types_.push_back(TypeInfo{type, msg->GetReflection(), NamesOf(type)});
  return types_.size() - 1;
}

bool Binder::Push(Kind kind, Message* msg, const FieldDescriptor* field, const Descriptor* type) {
  // Only message frames count here: the message at depth 100 is accepted and the next one refused.
  // Close gives the count back through `levels`.
  if (kind == Kind::kMessage && ++message_depth_ > kMaxMessageDepth) {
    return Fail(fmt::format("messages nested deeper than {}", kMaxMessageDepth));
  }
  // Taken before the new frame may move the others.
  const Reflection* parent = frames_.empty() ? nullptr : frames_.back().refl;
  Frame& f = frames_.emplace_back();
  f.kind = kind;
  f.msg = msg;
  f.field = field;
  if (kind == Kind::kMessage) {
    f.type = TypeOf(type != nullptr ? type : msg->GetDescriptor(), msg);
    f.refl = types_[f.type].refl;
  } else if (kind != Kind::kSkip) {
    // A list or map frame fills a field of the same message as the frame above, so that frame's
    // reflection fits.
    f.refl = parent;
  }
  // A skip frame starts at 1 for the container that caused it; containers inside only change this
  // number and push no frames.
  f.depth = kind == Kind::kSkip ? 1 : 0;
  f.levels = kind == Kind::kMessage ? 1 : 0;
  return true;
}

bool Binder::PushValues(Kind kind, Message* msg, const FieldDescriptor* field, int levels) {
  // One frame can stand for several messages here, so the whole of `levels` is added at once and
  // stored for Close to subtract.
  message_depth_ += levels;
  if (message_depth_ > kMaxMessageDepth) {
    return Fail(fmt::format("messages nested deeper than {}", kMaxMessageDepth));
  }
  Frame& f = frames_.emplace_back();
  f.kind = kind;
  f.msg = msg;
  f.field = field;
  f.refl = msg->GetReflection();
  f.levels = levels;
  return true;
}

// Built from the frames outermost first. With "services" as the root's key, a list frame whose
// items is 2 and "port" as the inner key, the result is "services[1].port".
std::string Binder::Path() const {
  std::string path;
  for (const Frame& f : frames_) {
    if (f.kind == Kind::kMessage && !f.key.empty()) {
      if (!path.empty()) path += '.';
      path += f.key;
    } else if (f.kind == Kind::kList && f.items > 0) {
      path += fmt::format("[{}]", f.items - 1);
    } else if (f.kind == Kind::kMap) {
      path += fmt::format("[{}]", text::Quote(f.map_key));
    }
  }
  return path;
}

bool Binder::Scalar(const Token& t) {
  // With no frame open this is the root value, and Open decides whether the root's type can take a
  // bare scalar.
  if (frames_.empty()) return Open(t);
  Frame& f = frames_.back();
  switch (f.kind) {
    case Kind::kSkip:
      return true;
    case Kind::kMessage:
      return MessageValue(f, t);
    case Kind::kList:
      return ListValue(f, t);
    case Kind::kMap:
      return MapValue(f, t);
    case Kind::kAny:
      return AnyToken(t);
  }
  return false;
}

// A field of a oneof takes a value only while no other field of its oneof holds one; a null
// holds none, so {"a":null,"b":1} reads as {"b":1}.
bool Binder::OneofFree(const Frame& f, const FieldDescriptor* field) {
  const google::protobuf::OneofDescriptor* oneof = field->real_containing_oneof();
  // real_containing_oneof gives nullptr for the synthetic oneof of a proto3 optional field, so
  // such fields are never in conflict.
  if (oneof == nullptr) return true;
  const FieldDescriptor* set = f.refl->GetOneofFieldDescriptor(*f.msg, oneof);
  if (set == nullptr || set == field) return true;
  return Fail(fmt::format("duplicate field {} in oneof {} (after {})", text::Quote(f.key),
                          text::Quote(oneof->name()), text::Quote(set->name())));
}

bool Binder::MessageValue(Frame& f, const Token& t) {
  const FieldDescriptor* field = f.field;
  // The pending field is used up by its value, whatever comes of it.
  f.field = nullptr;
  if (field == nullptr) return true;
  if (t.type == Type::kNull) return NullInto(f, field);
  if (field->is_repeated()) return Refuse(field, t);
  // Has to run before Store, because setting one member of a oneof clears the member set before it
  // and the conflict would no longer show.
  if (field->containing_oneof() != nullptr && !OneofFree(f, field)) return false;
  bool ignored = false;
  return Store(f.refl, f.msg, field, t, false, &ignored);
}

// A null leaves a field absent, but for a NullValue, which it sets (a oneof's choice).
bool Binder::NullInto(Frame& f, const FieldDescriptor* field) {
  if (field->is_repeated() || !IsNullValue(field)) return true;
  if (!OneofFree(f, field)) return false;
  f.refl->SetEnumValue(f.msg, field, 0);
  return true;
}

bool Binder::ListValue(Frame& f, const Token& t) {
  // Counted before the value is checked, so that Path points at the refused element.
  ++f.items;
  if (f.field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
    const WellKnown kind = WellKnownOf(f.field->message_type());
    // A Value can hold null, so null becomes an element there; for the other well-known types it
    // goes on to the refusal below.
    if (kind == WellKnown::kValue || (kind != WellKnown::kNone && t.type != Type::kNull)) {
      return WellKnownValue(kind, f.refl->AddMessage(f.msg, f.field), Named(f), t);
    }
  }
  if (t.type == Type::kNull) {
    if (!IsNullValue(f.field)) {
      return Fail(fmt::format("null in list field {}", text::Quote(f.field->name())));
    }
    f.refl->AddEnumValue(f.msg, f.field, 0);
    return true;
  }
  bool ignored = false;
  // An enum name that names no value adds no element, so the list can end up shorter than its
  // input.
  return Store(f.refl, f.msg, f.field, t, true, &ignored);
}

bool Binder::MapValue(Frame& f, const Token& t) {
  const FieldDescriptor* value = f.field->message_type()->map_value();
  const WellKnown kind = value->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE
                             ? WellKnownOf(value->message_type())
                             : WellKnown::kNone;
  // Refused before AddMessage, so that a null leaves no entry behind.
  if (t.type == Type::kNull && kind != WellKnown::kValue && !IsNullValue(value)) {
    return Fail(fmt::format("null in map field {}", text::Quote(f.field->name())));
  }
  // Reflection treats a map as a repeated field of entry messages, each with a key and a value
  // field.
  Message* entry = f.refl->AddMessage(f.msg, f.field);
  if (!SetMapKey(entry, f.field, f.map_key)) return false;
  if (kind != WellKnown::kNone) {
    return WellKnownValue(kind, entry->GetReflection()->MutableMessage(entry, value), Named(f), t);
  }
  if (t.type == Type::kNull) {
    entry->GetReflection()->SetEnumValue(entry, value, 0);
    return true;
  }
  bool ignored = false;
  if (!Store(entry->GetReflection(), entry, value, t, false, &ignored)) return false;
  // The entry was made before the enum name was looked up. It is still the last one, so RemoveLast
  // takes out exactly this entry.
  if (ignored) f.refl->RemoveLast(f.msg, f.field);
  return true;
}

bool Binder::Open(const Token& t) {
  if (frames_.empty()) {
    const WellKnown kind = WellKnownOf(root_->GetDescriptor());
    // started_ allows one root value: once the root is finished the stack is empty again, and a
    // second value is refused here.
    if (started_ || (t.type != Type::kObject && kind == WellKnown::kNone)) {
      return Fail(fmt::format("expected an object for {}, found {}",
                              root_->GetDescriptor()->full_name(), Describe(t)));
    }
    started_ = true;
    if (kind != WellKnown::kNone) return WellKnownValue(kind, root_, nullptr, t);
    return Push(Kind::kMessage, root_, nullptr);
  }
  Frame& f = frames_.back();
  // Copied out because Push may grow frames_ and leave `f` dangling, and because the pending field
  // is cleared below.
  Message* msg = f.msg;
  const FieldDescriptor* field = f.field;
  switch (f.kind) {
    case Kind::kSkip:
      ++f.depth;
      return true;
    case Kind::kMessage:
      f.field = nullptr;
      // The whole container under an unknown key is skipped through one frame. For {"x":{"a":[1]}}
      // its depth goes 1, 2, 1, 0.
      if (field == nullptr) return Push(Kind::kSkip, nullptr, nullptr);
      if (field->is_map() && t.type == Type::kObject) return Push(Kind::kMap, msg, field);
      if (field->is_repeated() && !field->is_map() && t.type == Type::kArray) {
        return Push(Kind::kList, msg, field);
      }
      if (!field->is_repeated() && field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        const WellKnown kind = WellKnownOf(field->message_type());
        // Both checks come before MutableMessage, which would make the field present and clear
        // another member of its oneof. An empty object passes them and leaves the message present
        // but empty.
        if (kind == WellKnown::kNone && t.type != Type::kObject) return Refuse(field, t);
        if (!OneofFree(f, field)) return false;
        Message* m = f.refl->MutableMessage(msg, field);
        if (kind != WellKnown::kNone) return WellKnownValue(kind, m, field, t);
        return Push(Kind::kMessage, m, nullptr, field->message_type());
      }
      return Refuse(field, t);
    case Kind::kList: {
      ++f.items;
      if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) return Refuse(field, t);
      const WellKnown kind = WellKnownOf(field->message_type());
      if (kind != WellKnown::kNone) {
        return WellKnownValue(kind, f.refl->AddMessage(msg, field), Named(f), t);
      }
      if (t.type != Type::kObject) return Refuse(field, t);
      // The element is appended at once and filled in place as its members arrive.
      return Push(Kind::kMessage, f.refl->AddMessage(msg, field), nullptr, field->message_type());
    }
    case Kind::kMap: {
      const FieldDescriptor* value = field->message_type()->map_value();
      if (value->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) return Refuse(field, t);
      const WellKnown kind = WellKnownOf(value->message_type());
      // Checked before AddMessage, so a value of the wrong shape adds no entry.
      if (kind == WellKnown::kNone && t.type != Type::kObject) return Refuse(field, t);
      Message* entry = f.refl->AddMessage(msg, field);
      if (!SetMapKey(entry, field, f.map_key)) return false;
      Message* m = entry->GetReflection()->MutableMessage(entry, value);
      if (kind != WellKnown::kNone) return WellKnownValue(kind, m, Named(f), t);
      return Push(Kind::kMessage, m, nullptr, value->message_type());
    }
    case Kind::kAny:
      return AnyToken(t);
  }
  return false;
}

bool Binder::Close() {
  Frame& f = frames_.back();
  // Only the end of the outermost skipped container goes on to pop the frame.
  if (f.kind == Kind::kSkip && --f.depth > 0) return true;
  if (f.kind == Kind::kAny) return AnyEvent(Event::kEnd, "}", false);
  message_depth_ -= f.levels;
  // Read before pop_back destroys the frame. FinishAny then runs with the frame below on top, as
  // the fields of an Any close together with it.
  const bool any_inner = f.any_inner;
  frames_.pop_back();
  return !any_inner || FinishAny();
}

// Takes a number or a numeric string and gives it in both forms. Callers read the signed one for
// signed and enum fields and the unsigned one for the rest, since a uint64 can exceed what int64_t
// holds.
bool Binder::Integer(const FieldDescriptor* field, const Token& t, int64_t min, uint64_t max,
                     int64_t* out_signed, uint64_t* out_unsigned) {
  if (t.type != Type::kNumber && t.type != Type::kString) return Refuse(field, t);
  auto n = ParseWhole(t.text);
  if (!n || !InRange(*n, min, max)) return Refuse(field, t);
  *out_signed = Signed(*n);
  *out_unsigned = n->magnitude;
  return true;
}

// The C++ type of the field picks the token types allowed, with no conversion between them: a bool
// field refuses the string "true", and a string field refuses a number.
bool Binder::Store(const Reflection* r, Message* msg, const FieldDescriptor* field, const Token& t,
                   bool add, bool* ignored) {
  int64_t i = 0;
  uint64_t u = 0;
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      if (!Integer(field, t, INT32_MIN, INT32_MAX, &i, &u)) return false;
      Put(r, msg, field, static_cast<int32_t>(i), add);
      return true;
    case FieldDescriptor::CPPTYPE_UINT32:
      if (!Integer(field, t, 0, UINT32_MAX, &i, &u)) return false;
      Put(r, msg, field, static_cast<uint32_t>(u), add);
      return true;
    case FieldDescriptor::CPPTYPE_INT64:
      if (!Integer(field, t, INT64_MIN, INT64_MAX, &i, &u)) return false;
      Put(r, msg, field, i, add);
      return true;
    case FieldDescriptor::CPPTYPE_UINT64:
      if (!Integer(field, t, 0, UINT64_MAX, &i, &u)) return false;
      Put(r, msg, field, u, add);
      return true;
    case FieldDescriptor::CPPTYPE_DOUBLE:
    case FieldDescriptor::CPPTYPE_FLOAT: {
      const bool single = field->cpp_type() == FieldDescriptor::CPPTYPE_FLOAT;
      if (t.type != Type::kNumber && t.type != Type::kString) return Refuse(field, t);
      auto d = ParseFloat(t.text, t.type == Type::kString, single);
      if (!d) return Refuse(field, t);
      if (single) {
        Put(r, msg, field, static_cast<float>(*d), add);
      } else {
        Put(r, msg, field, *d, add);
      }
      return true;
    }
    case FieldDescriptor::CPPTYPE_BOOL:
      if (t.type != Type::kBool) return Refuse(field, t);
      Put(r, msg, field, t.boolean, add);
      return true;
    case FieldDescriptor::CPPTYPE_STRING: {
      if (t.type != Type::kString) return Refuse(field, t);
      std::string value(t.text);
      // Bytes share the C++ type of strings, so only the declared type tells that the text is
      // base64.
      if (field->type() == FieldDescriptor::TYPE_BYTES) {
        auto bytes = Base64Decode(t.text, true);
        if (!bytes) return Refuse(field, t);
        value = std::move(*bytes);
      }
      Put(r, msg, field, std::move(value), add);
      return true;
    }
    case FieldDescriptor::CPPTYPE_ENUM: {
      // Text is looked up as a value name and only a number token goes through Integer. An unknown
      // name stores nothing and still succeeds; `ignored` lets MapValue drop its entry.
      if (t.type == Type::kString) {
        const auto* v = FindEnumValue(field->enum_type(), t.text);
        if (v == nullptr) {
          *ignored = true;
          return true;
        }
        i = v->number();
      } else if (!Integer(field, t, INT32_MIN, INT32_MAX, &i, &u)) {
        return false;
      }
      Put(r, msg, field, static_cast<int32_t>(i), add);
      return true;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      const WellKnown kind = WellKnownOf(field->message_type());
      // A plain message cannot come from a scalar, so this leaves the switch for the refusal,
      // before any message is made.
      if (kind == WellKnown::kNone) break;
      return WellKnownValue(kind, add ? r->AddMessage(msg, field) : r->MutableMessage(msg, field),
                            field, t);
    }
  }
  return Refuse(field, t);
}

bool Binder::SetMapKey(Message* entry, const FieldDescriptor* map, const std::string& key) {
  const Reflection* r = entry->GetReflection();
  const FieldDescriptor* k = map->message_type()->map_key();
  auto refuse = [&] {
    return Fail(
        fmt::format("invalid key {} for map field {}", text::Quote(key), text::Quote(map->name())));
  };
  if (k->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
    r->SetString(entry, k, key);
    return true;
  }
  if (k->cpp_type() == FieldDescriptor::CPPTYPE_BOOL) {
    if (key != "true" && key != "false") return refuse();
    r->SetBool(entry, k, key == "true");
    return true;
  }
  // Runs before ParseWhole, which may accept other spellings of the same number.
  if (!IsCanonicalInteger(key)) return refuse();
  auto n = ParseWhole(key);
  if (!n) return refuse();
  switch (k->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      if (!InRange(*n, INT32_MIN, INT32_MAX)) return refuse();
      r->SetInt32(entry, k, static_cast<int32_t>(Signed(*n)));
      return true;
    case FieldDescriptor::CPPTYPE_UINT32:
      if (!InRange(*n, 0, UINT32_MAX)) return refuse();
      r->SetUInt32(entry, k, static_cast<uint32_t>(n->magnitude));
      return true;
    case FieldDescriptor::CPPTYPE_INT64:
      if (!InRange(*n, INT64_MIN, INT64_MAX)) return refuse();
      r->SetInt64(entry, k, Signed(*n));
      return true;
    // Only uint64 is left: protobuf allows just integral, bool and string map keys, and the others
    // are handled above.
    default:
      if (!InRange(*n, 0, UINT64_MAX)) return refuse();
      r->SetUInt64(entry, k, n->magnitude);
      return true;
  }
}

std::string Binder::Describe(const Token& t) {
  // Quoting keeps the string "12" apart from the number 12 in an error.
  return t.type == Type::kString ? text::Quote(t.text) : std::string(t.text);
}

bool Binder::Refuse(const FieldDescriptor* field, const Token& t) {
  return Fail(fmt::format("invalid value for {} field {}: {}", TypeName(field),
                          text::Quote(field->name()), Describe(t)));
}

// The false result lets callers refuse in a single return statement.
bool Binder::Fail(std::string text) {
  error_ = std::move(text);
  return false;
}

}  // namespace ravelin::encoding::json
