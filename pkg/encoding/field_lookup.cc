#include "pkg/encoding/field_lookup.h"

#include <mutex>
#include <string>

namespace ravelin::encoding {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::EnumValueDescriptor;
using google::protobuf::FieldDescriptor;

// The names of a compiled-in type, made once by `make` and kept for good (the type lives as
// long as the process). Each thread remembers the last it asked for: a reader asks once per
// message or value, and those of one type tend to come together.
template <typename Names, typename Type, typename Make>
const Names* Kept(const Type* type, Make make) {
  thread_local const Type* last_type = nullptr;
  thread_local const Names* last_names = nullptr;
  if (type != last_type) {
    static std::mutex mu;
    static auto* kept = new std::unordered_map<const Type*, std::unique_ptr<const Names>>();
    std::lock_guard lock(mu);
    auto& names = (*kept)[type];
    if (names == nullptr) names = make(type);
    last_type = type;
    last_names = names.get();
  }
  return last_names;
}

bool CompiledIn(const google::protobuf::FileDescriptor* file) {
  // Asking for the pool goes through its once-check and a thread-local store each time.
  static const DescriptorPool* const generated = DescriptorPool::generated_pool();
  return file->pool() == generated;
}

using EnumNames = std::unordered_map<std::string_view, const EnumValueDescriptor*>;

}  // namespace

FieldNames::FieldNames(const Descriptor* desc) {
  // A JSON name is taken by the first field that has it, and a proto name wins over it.
  for (int i = 0; i < desc->field_count(); ++i) {
    const FieldDescriptor* f = desc->field(i);
    by_name_.emplace(f->json_name(), f);
  }
  for (int i = 0; i < desc->field_count(); ++i) {
    const FieldDescriptor* f = desc->field(i);
    by_name_.insert_or_assign(f->name(), f);
  }
  at_.reserve(static_cast<size_t>(desc->field_count()));
  for (int i = 0; i < desc->field_count(); ++i) {
    const FieldDescriptor* f = desc->field(i);
    const bool json_finds_it = by_name_.at(f->json_name()) == f;
    at_.push_back({f, f->name(), json_finds_it ? std::string_view(f->json_name()) : ""});
  }
}

std::shared_ptr<const FieldNames> NamesOf(const Descriptor* desc) {
  if (!CompiledIn(desc->file())) return std::make_shared<const FieldNames>(desc);
  const FieldNames* names = Kept<FieldNames>(
      desc, [](const Descriptor* d) { return std::make_unique<const FieldNames>(d); });
  // Kept for good, so handed out without a count.
  return std::shared_ptr<const FieldNames>(std::shared_ptr<const FieldNames>(), names);
}

const FieldDescriptor* FindField(const Descriptor* desc, std::string_view name) {
  return NamesOf(desc)->Find(name);
}

const EnumValueDescriptor* FindEnumValue(const EnumDescriptor* type, std::string_view name) {
  if (!CompiledIn(type->file())) return type->FindValueByName(std::string(name));
  const EnumNames* names = Kept<EnumNames>(type, [](const EnumDescriptor* t) {
    auto made = std::make_unique<EnumNames>();
    // Of values that share a number (allow_alias) each keeps its own name.
    for (int i = 0; i < t->value_count(); ++i) made->emplace(t->value(i)->name(), t->value(i));
    return made;
  });
  auto it = names->find(name);
  return it == names->end() ? nullptr : it->second;
}

}  // namespace ravelin::encoding
