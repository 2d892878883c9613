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
    doc_ = &doc;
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
    if (node.kind == Node::Kind::kSequence) return binder_.StartArray();
    return binder_.StartObject() && TypeAhead(node);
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

  // An Any's "@type", wherever it stands among the mapping's keys.
  bool TypeAhead(const Node& mapping) {
    if (!binder_.WantsType()) return true;
    for (size_t k = 0; k + 1 < mapping.children.size(); k += 2) {
      const Node& key = doc_->node(mapping.children[k]);
      const Node& value = doc_->node(mapping.children[k + 1]);
      if (key.text == "@type" && value.kind == Node::Kind::kScalar) {
        at_ = &value;
        return binder_.TypeAhead(value.text);
      }
    }
    return true;
  }

  json::Binder binder_;
  const Document* doc_ = nullptr;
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
