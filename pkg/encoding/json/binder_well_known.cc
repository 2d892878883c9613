// The Binder's reading of the well-known types of google/protobuf, which proto3 JSON writes in
// forms of their own.

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "pkg/encoding/duration.h"
#include "pkg/encoding/field_mask.h"
#include "pkg/encoding/json/binder.h"
#include "pkg/encoding/json/number.h"
#include "pkg/encoding/timestamp.h"
#include "pkg/text/quote.h"

namespace ravelin::encoding::json {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// The field numbers of google/protobuf/struct.proto, wrappers.proto and any.proto.
constexpr int kValueNull = 1;
constexpr int kValueNumber = 2;
constexpr int kValueString = 3;
constexpr int kValueBool = 4;
constexpr int kValueStruct = 5;
constexpr int kValueList = 6;
constexpr int kStructFields = 1;
constexpr int kListValues = 1;
constexpr int kWrapperValue = 1;
constexpr int kAnyTypeUrl = 1;
constexpr int kAnyValue = 2;

// The result goes straight into reflection calls, and FindFieldByNumber gives null for a number
// the type does not define. The number must therefore belong to the type of m: 1 is the fields map
// of a Struct but the type URL of an Any.
const FieldDescriptor* FieldOf(const Message* m, int number) {
  return m->GetDescriptor()->FindFieldByNumber(number);
}

}  // namespace

// Reads one token into m, a message of the type kind names. Texts are parsed on the spot, while an
// accepted object or array opens a frame for the tokens after t. AnyMember passes a null field for
// the inner message of an Any, and refusals then name the message type instead.
bool Binder::WellKnownValue(WellKnown kind, Message* m, const FieldDescriptor* field,
                            const Token& t) {
  // Null is a value of its own for google.protobuf.Value, so JsonValue stores it. For the other
  // kinds it succeeds at once and leaves m as it is.
  if (t.type == Type::kNull) return kind != WellKnown::kValue || JsonValue(m, field, t);
  Result<void> parsed;
  switch (kind) {
    case WellKnown::kDuration:
      if (t.type != Type::kString) return RefuseWellKnown(field, m, t);
      parsed = ParseDuration(t.text, m);
      break;
    case WellKnown::kTimestamp:
      if (t.type != Type::kString) return RefuseWellKnown(field, m, t);
      if (!Leaf()) return false;
      parsed = ParseTimestamp(t.text, m);
      break;
    case WellKnown::kFieldMask:
      if (t.type != Type::kString) return RefuseWellKnown(field, m, t);
      if (!Leaf()) return false;
      parsed = ParseFieldMask(t.text, m);
      break;
    case WellKnown::kWrapper: {
      if (!Leaf()) return false;
      bool ignored = false;
      // The token goes into the wrapper's own value field, but a refusal names the field that
      // holds the wrapper, which is the name the document used.
      if (!Store(m->GetReflection(), m, FieldOf(m, kWrapperValue), t, false, &ignored)) {
        return RefuseWellKnown(field, m, t);
      }
      return true;
    }
    case WellKnown::kStruct:
      if (t.type != Type::kObject) return RefuseWellKnown(field, m, t);
      // One level, since the Struct itself is the message being read. JsonValue passes 2 for the
      // same map because it also enters the Value around it.
      return PushValues(Kind::kMap, m, FieldOf(m, kStructFields), 1);
    case WellKnown::kListValue:
      if (t.type != Type::kArray) return RefuseWellKnown(field, m, t);
      return PushValues(Kind::kList, m, FieldOf(m, kListValues), 1);
    case WellKnown::kValue:
      return JsonValue(m, field, t);
    case WellKnown::kAny:
      if (t.type != Type::kObject) return RefuseWellKnown(field, m, t);
      return PushAny(m, field);
    case WellKnown::kNone:
      return RefuseWellKnown(field, m, t);
  }
  return parsed ? true : RefuseText(field, m, parsed.error());
}

// A google.protobuf.Value: an object or an array opens its Struct or ListValue, two messages.
bool Binder::JsonValue(Message* m, const FieldDescriptor* field, const Token& t) {
  const google::protobuf::Reflection* r = m->GetReflection();
  switch (t.type) {
    case Type::kObject: {
      // MutableMessage selects the struct in the Value's oneof even when no member follows, so {}
      // reads as an empty object and not as an unset Value.
      Message* s = r->MutableMessage(m, FieldOf(m, kValueStruct));
      return PushValues(Kind::kMap, s, FieldOf(s, kStructFields), 2);
    }
    case Type::kArray: {
      Message* list = r->MutableMessage(m, FieldOf(m, kValueList));
      return PushValues(Kind::kList, list, FieldOf(list, kListValues), 2);
    }
    default:
      break;
  }
  if (!Leaf()) return false;
  switch (t.type) {
    case Type::kNull:
      // Setting a oneof member to zero still marks it as set, which tells a JSON null from a Value
      // that was never filled.
      r->SetEnumValue(m, FieldOf(m, kValueNull), 0);
      return true;
    case Type::kBool:
      r->SetBool(m, FieldOf(m, kValueBool), t.boolean);
      return true;
    case Type::kNumber: {
      const auto d = ParseFloat(t.text, false, false);
      if (!d) return RefuseWellKnown(field, m, t);
      r->SetDouble(m, FieldOf(m, kValueNumber), *d);
      return true;
    }
    default:
      r->SetString(m, FieldOf(m, kValueString), std::string(t.text));
      return true;
  }
}

// A message below the innermost open one that opens no frame of its own.
bool Binder::Leaf() {
  // Counts the message without raising message_depth_, since no frame will close later to give the
  // level back. With a limit of 100, a leaf under 99 open messages passes and one under 100 fails.
  if (message_depth_ + 1 <= kMaxMessageDepth) return true;
  return Fail(fmt::format("messages nested deeper than {}", kMaxMessageDepth));
}

bool Binder::RefuseWellKnown(const FieldDescriptor* field, const Message* m, const Token& t) {
  if (field != nullptr) return Refuse(field, t);
  return Fail(
      fmt::format("invalid value for {}: {}", m->GetDescriptor()->full_name(), Describe(t)));
}

bool Binder::RefuseText(const FieldDescriptor* field, const Message* m, const Error& error) {
  const std::string what =
      field != nullptr ? "field " + text::Quote(field->name()) : m->GetDescriptor()->full_name();
  return Fail(fmt::format("invalid value for {}: {}", what, error.Text()));
}

bool Binder::PushAny(Message* any, const FieldDescriptor* field) {
  if (++message_depth_ > kMaxMessageDepth) {
    return Fail(fmt::format("messages nested deeper than {}", kMaxMessageDepth));
  }
  // An Any adds an entry to both frames_ and anys_, and AnyEvent and FinishAny pop the two
  // together, so anys_.back() is the innermost Any even while frames of its inner message lie on
  // top.
  Frame& f = frames_.emplace_back();
  f.kind = Kind::kAny;
  f.msg = any;
  f.field = field;
  f.refl = any->GetReflection();
  f.levels = 1;
  anys_.emplace_back();
  return true;
}

bool Binder::WantsType() const {
  // The frame is tested first: an Any frame on top guarantees that anys_ has an entry to look at.
  return !frames_.empty() && frames_.back().kind == Kind::kAny && anys_.back().inner == nullptr &&
         anys_.back().next == AnyState::Next::kKey;
}

bool Binder::TypeAhead(std::string_view url) {
  // Sets the type before its member comes up in turn, as for
  // {"value":"1s","@type":"x/google.protobuf.Duration"}, where the value cannot be read without
  // it. The flag lets AnyTypeMember pass the real "@type" once.
  anys_.back().type_ahead = true;
  return AnyType(url);
}

std::string Binder::AnyName() const {
  const FieldDescriptor* field = frames_.back().field;
  return field != nullptr ? "field " + text::Quote(field->name()) : "google.protobuf.Any";
}

bool Binder::AnyToken(const Token& t) {
  // Indexed by the numeric value of Type, so the entries must stay in the order in which Type
  // declares its members.
  static constexpr Event kEvents[] = {Event::kNull,   Event::kBool,        Event::kNumber,
                                      Event::kString, Event::kStartObject, Event::kStartArray};
  return AnyEvent(kEvents[static_cast<int>(t.type)], t.text, t.boolean);
}

// Before its type is known an Any takes only "@type" and its end (the empty Any).
bool Binder::AnyEvent(Event e, std::string_view text, bool boolean) {
  AnyState& a = anys_.back();
  if (a.inner != nullptr) return AnyMember(e, text, boolean);
  if (a.next == AnyState::Next::kType) {
    a.next = AnyState::Next::kKey;
    if (e != Event::kString) {
      return Fail(fmt::format(R"(invalid value for string field "@type": {})", text));
    }
    return AnyType(text);
  }
  if (e == Event::kEnd) {
    message_depth_ -= frames_.back().levels;
    frames_.pop_back();
    anys_.pop_back();
    return true;
  }
  if (text != "@type") return Fail(fmt::format(R"(missing "@type" in {})", AnyName()));
  a.next = AnyState::Next::kType;
  return true;
}

// The type is looked up by the last segment of its URL, as proto3 JSON does, among the
// messages compiled into this process.
bool Binder::AnyType(std::string_view url) {
  // For x/google.protobuf.Duration the name looked up is google.protobuf.Duration. A URL without a
  // slash is refused, even if it spells a known type.
  const size_t slash = url.rfind('/');
  const Descriptor* type =
      slash == std::string_view::npos
          ? nullptr
          : google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
                std::string(url.substr(slash + 1)));
  if (type == nullptr) {
    return Fail(fmt::format("invalid value for {}: unknown type {}", AnyName(), text::Quote(url)));
  }
  AnyState& a = anys_.back();
  a.inner.reset(google::protobuf::MessageFactory::generated_factory()->GetPrototype(type)->New());
  a.url.assign(url);
  a.inner_kind = WellKnownOf(type);
  // A well-known type opens no frame: the Any stays on top and its later events reach AnyMember.
  // The members of an ordinary type stand beside "@type" in the same object, so a message frame
  // over a.inner reads them.
  if (a.inner_kind != WellKnown::kNone) return true;
  if (!Push(Kind::kMessage, a.inner.get(), nullptr, type)) return false;
  frames_.back().any_inner = true;
  return true;
}

// "@type" among an Any's members once its type is known: the member TypeAhead read, whose
// value is skipped, or a second one.
bool Binder::AnyTypeMember() {
  AnyState& a = anys_.back();
  if (!a.type_ahead) return Fail(R"(duplicate field "@type")");
  a.type_ahead = false;
  return true;
}

// The members of a well-known type's Any: "value" holds the type's own form.
bool Binder::AnyMember(Event e, std::string_view text, bool boolean) {
  AnyState& a = anys_.back();
  const AnyState::Next next = a.next;
  // Reset before the value is handled, because reading it can push another Any onto anys_, after
  // which a must not be relied on.
  a.next = AnyState::Next::kKey;
  if (next == AnyState::Next::kValue || next == AnyState::Next::kSkip) {
    const Token t = {e == Event::kNull          ? Type::kNull
                     : e == Event::kBool        ? Type::kBool
                     : e == Event::kNumber      ? Type::kNumber
                     : e == Event::kString      ? Type::kString
                     : e == Event::kStartObject ? Type::kObject
                                                : Type::kArray,
                     text, boolean};
    if (next == AnyState::Next::kValue) {
      return WellKnownValue(a.inner_kind, a.inner.get(), nullptr, t);
    }
    if (t.type == Type::kObject || t.type == Type::kArray) {
      return Push(Kind::kSkip, nullptr, nullptr);
    }
    return true;
  }
  if (e == Event::kEnd) return FinishAny();
  if (text == "@type") {
    if (!AnyTypeMember()) return false;
    a.next = AnyState::Next::kSkip;
    return true;
  }
  if (text != "value") {
    a.next = AnyState::Next::kSkip;
    return true;
  }
  if (a.value_seen) return Fail(R"(duplicate field "value")");
  a.value_seen = true;
  a.next = AnyState::Next::kValue;
  return true;
}

// The inner message goes into the Any in protobuf's deterministic form (map entries in key
// order), so that the same document always gives the same bytes.
bool Binder::FinishAny() {
  AnyState& a = anys_.back();
  Frame& f = frames_.back();
  // The streams settle the final length of bytes when they are destroyed, so the block must end
  // before bytes is moved into the Any. For a well-known type without a "value" member the inner
  // message is still at its defaults and bytes stays empty.
  std::string bytes;
  {
    google::protobuf::io::StringOutputStream out(&bytes);
    google::protobuf::io::CodedOutputStream coded(&out);
    coded.SetSerializationDeterministic(true);
    a.inner->SerializePartialToCodedStream(&coded);
  }
  f.refl->SetString(f.msg, FieldOf(f.msg, kAnyTypeUrl), std::move(a.url));
  f.refl->SetString(f.msg, FieldOf(f.msg, kAnyValue), std::move(bytes));
  message_depth_ -= f.levels;
  frames_.pop_back();
  anys_.pop_back();
  return true;
}

}  // namespace ravelin::encoding::json
