/*
 * Parses YAML text into nodes, then walks them with a visitor that classifies scalars and replays
 * each event into a tree builder, whose value is taken last.
 */
#include "pkg/encoding/yaml/tree.h"

#include "pkg/encoding/yaml/document.h"
#include "pkg/encoding/yaml/scalar.h"

namespace ravelin::encoding::yaml {
namespace {

Value ScalarValue(const Node& node) {
  // Quoted and tagged scalars skip classification: "80" stays text, while a bare 80 becomes a
  // number.
  if (!node.plain) return Value(node.text);
  switch (Classify(node.text)) {
    case ScalarKind::kNull:
      return Value();
    case ScalarKind::kTrue:
      return Value(true);
    case ScalarKind::kFalse:
      return Value(false);
    case ScalarKind::kNumber:
      return Value(Number{NumberText(node.text)});
    case ScalarKind::kText:
      break;
  }
  return Value(node.text);
}

class Convert final : public Visitor {
 public:
  bool Scalar(const Node& node) override {
    tree_.Scalar(ScalarValue(node));
    return true;
  }
  bool Open(const Node& node) override {
    if (node.kind == Node::Kind::kSequence) {
      tree_.OpenList();
    } else {
      tree_.OpenMap();
    }
    return true;
  }
  bool Key(const Node& key) override {
    tree_.Key(key.text);
    return true;
  }
  bool Close(const Node&) override {
    tree_.Close();
    return true;
  }

  Value Take() { return tree_.Take(); }

 private:
  TreeBuilder tree_;
};

}  // namespace

Result<Value> UnmarshalTree(std::string_view data) {
  auto doc = Document::Parse(data);
  // The one failure path, so duplicate keys and bad aliases are refused before building starts.
  if (!doc) return Fail(doc.error());
  // A lone --- still holds a document and gives null instead.
  if (doc->empty()) return Value(Map{});
  Convert convert;
  Walk(*doc, convert);
  return convert.Take();
}

}  // namespace ravelin::encoding::yaml
