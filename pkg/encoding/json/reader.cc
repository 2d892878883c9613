/*
 * Runs the tokenizer over a document with one of two handlers: Binder for a protobuf message,
 * TreeHandler for a generic Value. Unmarshal first looks up a typed reader by the message's
 * descriptor and falls back to reflection when there is none or it answers false. The lookup walks
 * a linked list that RegisterTypedReader extends at its head.
 */
#include "pkg/encoding/json/reader.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "pkg/encoding/json/binder.h"
#include "pkg/encoding/json/tokenizer.h"
#include "pkg/encoding/position.h"
#include "pkg/text/quote.h"

namespace ravelin::encoding::json {
namespace {

// Builds a tree; numbers stay as their text.
class TreeHandler {
 public:
  bool Null() { return Put(Value()); }
  bool Bool(bool b) { return Put(Value(b)); }
  bool RawNumber(std::string_view s) { return Put(Value(Number{std::string(s)})); }
  bool String(std::string_view s) { return Put(Value(std::string(s))); }
  bool Key(std::string_view s) {
    tree_.Key(s);
    return true;
  }
  bool StartObject() {
    tree_.OpenMap();
    return true;
  }
  bool StartArray() {
    tree_.OpenList();
    return true;
  }
  bool EndObject() { return Close(); }
  bool EndArray() { return Close(); }
  // The tokenizer asks for this only after a refusal, and every token method above returns true.
  std::string error() const { return "invalid token"; }

  Value Take() { return tree_.Take(); }

 private:
  bool Put(Value v) {
    tree_.Scalar(std::move(v));
    return true;
  }
  bool Close() {
    tree_.Close();
    return true;
  }

  TreeBuilder tree_;
};

}  // namespace

namespace {

// The registered readers, a list that only grows: Unmarshal reads it without a lock.
struct Registered {
  const google::protobuf::Descriptor* type;
  TypedReader reader;
  const Registered* next;
};
std::atomic<const Registered*> registered{nullptr};

TypedReader ReaderFor(const google::protobuf::Descriptor* type) {
  for (const Registered* r = registered.load(std::memory_order_acquire); r != nullptr;
       r = r->next) {
    if (r->type == type) return r->reader;
  }
  return nullptr;
}

}  // namespace

void RegisterTypedReader(const google::protobuf::Descriptor* type, TypedReader reader) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  // Tested under the mutex, so two threads registering the same type cannot both add a node.
  if (ReaderFor(type) != nullptr) return;
  // The release store pairs with the acquire load in ReaderFor, so a walker that sees the new head
  // also sees its fields. The old head can be loaded relaxed because it is only written under the
  // mutex. Nodes are never freed, which lets walkers go on without a lock.
  registered.store(new Registered{type, reader, registered.load(std::memory_order_relaxed)},
                   std::memory_order_release);
}

Result<void> Unmarshal(std::string_view data, google::protobuf::Message* msg) {
  if (const TypedReader reader = ReaderFor(msg->GetDescriptor()); reader != nullptr) {
    if (reader(data, msg)) return {};
    msg->Clear();
  }
  return UnmarshalByReflection(data, msg);
}

Result<void> UnmarshalByReflection(std::string_view data, google::protobuf::Message* msg) {
  Binder binder(msg);
  return Tokenizer<Binder>(data, binder).Run();
}

Result<Value> UnmarshalTree(std::string_view data) {
  TreeHandler tree;
  if (auto r = Tokenizer<TreeHandler>(data, tree).Run(); !r) return Fail(r.error());
  return tree.Take();
}

}  // namespace ravelin::encoding::json
