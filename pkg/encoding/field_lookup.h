#pragma once
// How every codec finds a field, or an enum value, from a name that a client wrote.

#include <google/protobuf/descriptor.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ravelin::encoding {

// Whether two names are the same text. Names are a few bytes: compared in place, not by a
// call to memcmp, a word or two at a time (the last word overlapping the one before) rather
// than byte by byte.
inline bool SameName(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  const auto same = [x, y]<typename Word>(size_t at, Word) {
    Word u;
    Word v;
    std::memcpy(&u, x + at, sizeof u);
    std::memcpy(&v, y + at, sizeof v);
    return u == v;
  };
  if (n >= 8) {
    for (size_t k = 0; k + 8 < n; k += 8) {
      if (!same(k, uint64_t{})) return false;
    }
    return same(n - 8, uint64_t{});
  }
  if (n >= 4) return same(0, uint32_t{}) && same(n - 4, uint32_t{});
  for (size_t k = 0; k < n; ++k) {
    if (x[k] != y[k]) return false;
  }
  return true;
}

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
  // The field of index `i` when `name` is a name Find gives it for; nullptr otherwise. A
  // reader that expects the fields of a list's messages in the same order asks this first:
  // it compares a name or two instead of hashing.
  const google::protobuf::FieldDescriptor* FindAt(int i, std::string_view name) const {
    if (i < 0 || static_cast<size_t>(i) >= at_.size()) return nullptr;
    const At& at = at_[static_cast<size_t>(i)];
    return SameName(name, at.name) || (!at.json_name.empty() && SameName(name, at.json_name))
               ? at.field
               : nullptr;
  }
  // The field written as `name`, asking first the field of index `*next`, the one expected
  // after the field found last; `*next` then moves past the field found.
  const google::protobuf::FieldDescriptor* FindNext(int* next, std::string_view name) const {
    // The expected field's index is known: FieldDescriptor::index() is a division.
    if (const google::protobuf::FieldDescriptor* f = FindAt(*next, name)) {
      ++*next;
      return f;
    }
    const google::protobuf::FieldDescriptor* f = Find(name);
    if (f != nullptr) *next = f->index() + 1;
    return f;
  }

 private:
  // The keys are the descriptors' own texts.
  std::unordered_map<std::string_view, const google::protobuf::FieldDescriptor*> by_name_;
  struct At {
    const google::protobuf::FieldDescriptor* field;
    std::string_view name;
    std::string_view json_name;  // empty when Find gives another field for it
  };
  std::vector<At> at_;  // by field index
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
