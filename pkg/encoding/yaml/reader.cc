#include "pkg/encoding/yaml/reader.h"

#include <cmath>
#include <optional>
#include <set>

#include "pkg/encoding/field_text.h"
#include "pkg/encoding/json/binder.h"
#include "pkg/encoding/json/number.h"
#include "pkg/encoding/yaml/document.h"

namespace ravelin::encoding::yaml {
namespace {

// Feeds a YAML node tree to the JSON binder token by token, remembering the node being fed
// so that a refusal can name its position.
class Replay {
 public:
  explicit Replay(google::protobuf::Message* msg) : binder_(msg) {}

  Result<void> Run(const YAML::Node& root) {
    if (Node(root)) return {};
    return Fail(error_ ? *error_ : At(at_, binder_.error()));
  }

 private:
  bool Node(const YAML::Node& node) {
    at_ = node.Mark();
    switch (node.Type()) {
      case YAML::NodeType::Scalar:
        return Scalar(node.Scalar(), ScalarValue(node));
      case YAML::NodeType::Sequence: {
        if (!binder_.StartArray()) return false;
        for (const YAML::Node& item : node) {
          if (!Node(item)) return false;
        }
        return binder_.EndArray(0);
      }
      case YAML::NodeType::Map:
        return Mapping(node);
      default:
        return binder_.Null();
    }
  }

  bool Mapping(const YAML::Node& node) {
    if (!binder_.StartObject()) return false;
    std::set<std::string> keys;
    for (const auto& pair : node) {
      at_ = pair.first.Mark();
      auto key = KeyText(pair.first);
      if (!key) {
        error_ = key.error();
        return false;
      }
      if (!keys.insert(*key).second) {
        error_ = DuplicateKey(pair.first, *key);
        return false;
      }
      if (!binder_.Key(key->data(), static_cast<rapidjson::SizeType>(key->size()), true) ||
          !Node(pair.second)) {
        return false;
      }
    }
    return binder_.EndObject(0);
  }

  bool Scalar(std::string_view text, const Value& v) {
    if (v.is_null()) return binder_.Null();
    if (v.is<bool>()) return binder_.Bool(v.as<bool>());
    if (v.is<std::string>()) return Text(v.as<std::string>());
    // A number written as JSON would write it goes over as its text, so that the binder reads
    // it exactly for the field's type: the parsed value may have been rounded through a double.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (json::IsNumber(text)) {
      return binder_.RawNumber(text.data(), static_cast<rapidjson::SizeType>(text.size()), true);
    }
    if (v.is<int64_t>()) return Number(v.as<int64_t>());
    const double d = v.as<double>();
    if (std::isnan(d)) return Text("NaN");
    if (std::isinf(d)) return Text(d > 0 ? "Infinity" : "-Infinity");
    return Number(d);
  }

  template <typename T>
  bool Number(T v) {
    std::string text;
    AppendNumber(v, text);
    return binder_.RawNumber(text.data(), static_cast<rapidjson::SizeType>(text.size()), true);
  }

  bool Text(std::string_view s) {
    return binder_.String(s.data(), static_cast<rapidjson::SizeType>(s.size()), true);
  }

  json::Binder binder_;
  YAML::Mark at_;
  std::optional<Error> error_;  // a refusal of our own, where the binder's error does not apply
};

}  // namespace

Result<void> Unmarshal(std::string_view data, google::protobuf::Message* msg) {
  auto doc = LoadFirst(data);
  if (!doc) return Fail(doc.error());
  if (!doc->has_value()) return {};
  return Replay(msg).Run(**doc);
}

}  // namespace ravelin::encoding::yaml
