/*
 * Feeds a configuration tree to the JSON codec's binder as the events a JSON reader would send, so
 * no JSON text is made or parsed in between. ScanTree binds into a new message of the caller's
 * type and swaps it in once the whole replay has succeeded. Replay keeps the open containers on a
 * vector and stops at the first event the binder refuses; the binder is then asked for the path
 * and the reason.
 */
#include "pkg/config/scan.h"

#include <fmt/format.h>

#include <memory>
#include <vector>

#include "pkg/encoding/json/binder.h"

namespace ravelin::config {
namespace {

using encoding::List;
using encoding::Map;
using encoding::Number;
using encoding::Value;

// Hands one scalar to the binder, as the JSON reader would have.
bool Scalar(encoding::json::Binder& binder, const Value& v) {
  if (v.is<bool>()) return binder.Bool(v.as<bool>());
  if (v.is<std::string>()) {
    return binder.String(v.as<std::string>());
  }
  if (v.is<Number>()) {
    // The non-finite spellings go as the strings the JSON mapping uses for them.
    const std::string& n = v.as<Number>().text;
    if (n == "NaN" || n == "Infinity" || n == "-Infinity") {
      return binder.String(n);
    }
    return binder.RawNumber(n);
  }
  // Null ends up here. Lists and maps do not, since Replay's enter takes them first.
  return binder.Null();
}

// Walks the tree with a heap stack, however deep it is.
bool Replay(encoding::json::Binder& binder, const Map& tree) {
  struct Frame {
    const List* list = nullptr;  // else a map
    const Map* map = nullptr;
    size_t next = 0;
    Map::const_iterator entry;
  };
  std::vector<Frame> open;
  auto enter = [&](const Value& v) {
    if (v.is<List>()) {
      open.push_back({.list = &v.as<List>(), .entry = {}});
      return binder.StartArray();
    }
    if (v.is<Map>()) {
      open.push_back({.map = &v.as<Map>(), .entry = v.as<Map>().begin()});
      return binder.StartObject();
    }
    return Scalar(binder, v);
  };
  open.push_back({.map = &tree, .entry = tree.begin()});
  if (!binder.StartObject()) return false;
  while (!open.empty()) {
    Frame& f = open.back();
    const Value* next = nullptr;
    if (f.list != nullptr) {
      // The index, like the entry iterator below, moves on before the value is entered: entering
      // may push a frame, reallocate the vector and leave f dangling.
      if (f.next < f.list->size()) next = &(*f.list)[f.next++];
    } else if (f.entry != f.map->end()) {
      const auto& [key, value] = *f.entry++;
      if (!binder.Key(key)) return false;
      next = &value;
    }
    // Null here means the container is used up; a null in the tree still has an address.
    if (next == nullptr) {
      const bool list = f.list != nullptr;
      open.pop_back();
      if (!(list ? binder.EndArray() : binder.EndObject())) return false;
      continue;
    }
    if (!enter(*next)) return false;
  }
  return true;
}

}  // namespace

Result<void> ScanTree(const Map& tree, google::protobuf::Message* msg) {
  std::unique_ptr<google::protobuf::Message> fresh(msg->New());
  encoding::json::Binder binder(fresh.get());
  if (Replay(binder, tree)) {
    // The swap replaces the whole record, so fields set in msg before do not survive a success.
    msg->GetReflection()->Swap(msg, fresh.get());
    return {};
  }
  const std::string path = binder.Path();
  if (path.empty()) return Fail(fmt::format("config: {}", binder.error()));
  return Fail(fmt::format("config: {}: {}", path, binder.error()));
}

}  // namespace ravelin::config
