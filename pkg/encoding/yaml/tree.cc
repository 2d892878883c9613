#include "pkg/encoding/yaml/tree.h"

#include "pkg/encoding/yaml/document.h"

namespace ravelin::encoding::yaml {
namespace {

// Fills `out`, which is null, from `node`.
Result<void> Convert(const YAML::Node& node, Value* out) {
  switch (node.Type()) {
    case YAML::NodeType::Scalar:
      *out = ScalarValue(node);
      return {};
    case YAML::NodeType::Sequence: {
      List& list = out->storage().emplace<List>();
      for (const YAML::Node& item : node) {
        if (auto r = Convert(item, &list.emplace_back()); !r) return r;
      }
      return {};
    }
    case YAML::NodeType::Map: {
      Map& map = out->storage().emplace<Map>();
      for (const auto& pair : node) {
        auto key = KeyText(pair.first);
        if (!key) return Fail(key.error());
        auto [slot, inserted] = map.try_emplace(*key);
        if (!inserted) return Fail(DuplicateKey(pair.first, *key));
        if (auto r = Convert(pair.second, &slot->second); !r) return r;
      }
      return {};
    }
    default:
      return {};
  }
}

}  // namespace

Result<Value> UnmarshalTree(std::string_view data) {
  auto doc = LoadFirst(data);
  if (!doc) return Fail(doc.error());
  Value tree;
  if (!doc->has_value()) {
    tree.storage().emplace<Map>();
    return tree;
  }
  if (auto r = Convert(**doc, &tree); !r) return Fail(r.error());
  return tree;
}

}  // namespace ravelin::encoding::yaml
