#include "pkg/encoding/yaml/reader.h"

#include <optional>

#include "pkg/encoding/json/binder.h"
#include "pkg/encoding/yaml/document.h"
#include "pkg/encoding/yaml/scalar.h"

namespace ravelin::encoding::yaml {
namespace {

// Feeds a document to the JSON binder token by token, remembering the node being fed so
// that a refusal can name its position.
class Replay final : public Visitor {
 public:
  explicit Replay(google::protobuf::Message* msg) : binder_(msg) {}

  Result<void> Run(const Document& doc) {
    if (Walk(doc, *this)) return {};
    return Fail(At(*at_, binder_.error()));
  }

  bool Scalar(const Node& node) override {
    at_ = &node;
    if (!node.plain) return Text(node.text);
    switch (Classify(node.text)) {
      case ScalarKind::kNull:
        return binder_.Null();
      case ScalarKind::kTrue:
        return binder_.Bool(true);
      case ScalarKind::kFalse:
        return binder_.Bool(false);
      case ScalarKind::kNumber:
        return Number(NumberText(node.text));
      case ScalarKind::kText:
        break;
    }
    return Text(node.text);
  }
  bool Open(const Node& node) override {
    at_ = &node;
    return node.kind == Node::Kind::kSequence ? binder_.StartArray() : binder_.StartObject();
  }
  bool Key(const Node& key) override {
    at_ = &key;
    return binder_.Key(key.text);
  }
  bool Close(const Node& node) override {
    return node.kind == Node::Kind::kSequence ? binder_.EndArray() : binder_.EndObject();
  }

 private:
  // The non-finite spellings go as the strings the JSON mapping uses for them.
  bool Number(const std::string& text) {
    if (text == "NaN" || text == "Infinity" || text == "-Infinity") return Text(text);
    return binder_.RawNumber(text);
  }
  bool Text(std::string_view s) { return binder_.String(s); }

  json::Binder binder_;
  const Node* at_ = nullptr;
};

}  // namespace

Result<void> Unmarshal(std::string_view data, google::protobuf::Message* msg) {
  auto doc = Document::Parse(data);
  if (!doc) return Fail(doc.error());
  if (doc->empty()) return {};
  return Replay(msg).Run(*doc);
}

}  // namespace ravelin::encoding::yaml
