/*
 * Turns named string values into fields of a protobuf message by way of its descriptors.
 * BindValues and BindValue both go through BindOne, which resolves the dotted name, walks to the
 * last parent and hands the leaf to Set. Resolution ends before the message is touched, so a name
 * that is unknown or runs through a non-message changes nothing.
 */
#include "pkg/encoding/form/bind.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <span>
#include <vector>

#include "pkg/encoding/field_lookup.h"
#include "pkg/encoding/field_text.h"
#include "pkg/text/quote.h"

namespace ravelin::encoding::form {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

const FieldDescriptor* Step(const Descriptor* desc, std::string_view name) {
  if (const FieldDescriptor* f = FindField(desc, name)) return f;
  // The suffix test also guarantees at least two characters, so the subtraction cannot wrap:
  // "ids[]" has 5 and leaves "ids".
  if (name.ends_with("[]")) return FindField(desc, name.substr(0, name.size() - 2));
  return nullptr;
}

// The fields along `path`, or an empty list when a step names no field.
Result<std::vector<const FieldDescriptor*>> Resolve(const Descriptor* desc, std::string_view path) {
  std::vector<const FieldDescriptor*> fields;
  while (true) {
    const size_t dot = path.find('.');
    const std::string_view name = path.substr(0, dot);
    const FieldDescriptor* f = Step(desc, name);
    // Fields found so far are dropped, so an empty list means only "no such field". A successful
    // path holds at least one field, which lets BindOne call back().
    if (f == nullptr) return std::vector<const FieldDescriptor*>{};
    fields.push_back(f);
    // Returning before the message check lets the last step be a field of any kind. For
    // "cluster.vip", dot is 7 on the first pass and npos on the second.
    if (dot == std::string_view::npos) return fields;
    if (f->is_repeated() || f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
      return Fail(fmt::format("invalid path: {} is not a message", text::Quote(name)));
    }
    desc = f->message_type();
    path = path.substr(dot + 1);
  }
}

Result<void> Set(Message* msg, const FieldDescriptor* f, std::span<const std::string> values) {
  // Must come before the list branch, since protobuf reports a map field as repeated too.
  if (f->is_map()) {
    return Fail(fmt::format("parsing field {}: a map cannot be given as form values",
                            text::Quote(f->name())));
  }
  if (f->is_repeated()) {
    for (const std::string& v : values) {
      if (auto r = SetFromText(msg, f, v); !r) {
        return Fail(r.error().Prefixed(fmt::format("parsing list {}: ", text::Quote(f->name()))));
      }
    }
    return {};
  }
  if (values.size() > 1) {
    return Fail(fmt::format("too many values for field {}: {}", text::Quote(f->name()),
                            fmt::join(values, ", ")));
  }
  // Only singular fields get this far; an empty string given to a list is passed to SetFromText
  // like any other element.
  if (values.empty() || values[0].empty()) return {};
  if (auto r = SetFromText(msg, f, values[0]); !r) {
    return Fail(r.error().Prefixed(fmt::format("parsing field {}: ", text::Quote(f->name()))));
  }
  return {};
}

// One parameter of BindValues.
Result<void> BindOne(std::string_view name, std::span<const std::string> list, Message* msg) {
  auto path = Resolve(msg->GetDescriptor(), name);
  if (!path) return Fail(path.error());
  if (path->empty()) return {};
  Message* target = msg;
  Message* created_in = nullptr;  // where this parameter made the first new parent
  const FieldDescriptor* created = nullptr;
  for (size_t i = 0; i + 1 < path->size(); ++i) {
    const FieldDescriptor* step = (*path)[i];
    // Only the topmost new parent is recorded, since clearing it removes everything below. For
    // "a.b.c" with `a` present and `b` absent, created is `b` and created_in is the message in
    // `a`.
    if (created == nullptr && !target->GetReflection()->HasField(*target, step)) {
      created_in = target;
      created = step;
    }
    target = target->GetReflection()->MutableMessage(target, step);
  }
  if (auto r = Set(target, path->back(), list); !r) return r;
  // An empty value or a zero value sets nothing (a plain field keeps no presence), so the
  // parents made for it go again: encoding would leave an empty parent out, and reading it
  // back would then differ.
  const FieldDescriptor* leaf = path->back();
  const auto* refl = target->GetReflection();
  const bool holds =
      leaf->is_repeated() ? refl->FieldSize(*target, leaf) > 0 : refl->HasField(*target, leaf);
  if (created != nullptr && !holds) created_in->GetReflection()->ClearField(created_in, created);
  return {};
}

}  // namespace

Result<void> BindValues(const Values& values, Message* msg) {
  // Values is a sorted map, so parameters are bound in name order, and of several bad ones the
  // first by name is reported.
  for (const auto& [name, list] : values) {
    if (auto r = BindOne(name, list, msg); !r) return r;
  }
  return {};
}

Result<void> BindValue(std::string_view name, const std::string& value, Message* msg) {
  return BindOne(name, std::span(&value, 1), msg);
}

}  // namespace ravelin::encoding::form
