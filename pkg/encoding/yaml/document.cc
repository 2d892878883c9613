/*
 * Parses YAML into a flat vector of nodes that refer to each other by index, and walks the result.
 * Document::Parse pulls libyaml events one at a time and hands them to Builder, which keeps a
 * stack of open collections, attaches each finished or opened node to the innermost one, and
 * enforces the rules on keys, aliases and flow depth as it goes. Walk later reads the finished
 * vector without changing it. Indexes are used throughout because the vector moves its nodes when
 * it grows.
 */
#include "pkg/encoding/yaml/document.h"

#include <fmt/format.h>
#include <yaml.h>

#include <charconv>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "pkg/encoding/position.h"
#include "pkg/encoding/yaml/scalar.h"
#include "pkg/text/quote.h"

namespace ravelin::encoding::yaml {
namespace {

constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";

// A sum too large for 64 bits stays at the maximum; if it wrapped to a small number, it could slip
// under kMaxAliasNodes.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// libyaml leaves an absent anchor or tag null, and a string_view must not be built from a null
// pointer.
std::string_view Text(const yaml_char_t* s) {
  return s == nullptr ? std::string_view() : reinterpret_cast<const char*>(s);
}

// A number key in its plain printed form: integers in decimal, floating point in the shortest
// form that reads back (0x50 gives "80", 1e3 "1000").
std::string NumberKey(std::string_view plain) {
  std::string text = NumberText(plain);
  double d = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
  // Text without a point or exponent is returned as it is, because a trip through double would
  // change the digits of integers beyond 2^53. A value outside the range of double, such as 1e999,
  // also keeps its text.
  if (text.find_first_of(".eE") == std::string::npos || r.ec != std::errc() ||
      r.ptr != text.data() + text.size() || !std::isfinite(d)) {
    return text;
  }
  return fmt::format("{}", d);
}

// A mapping key as text: a number or boolean in its plain printed form, null as "".
std::string KeyText(const Node& key) {
  // Quoted keys keep their spelling, while plain ones are normalized, so different spellings can
  // meet: 0x50 and "80" are the same key, and so are ~ and "".
  if (!key.plain) return key.text;
  switch (Classify(key.text)) {
    case ScalarKind::kNull:
      return "";
    case ScalarKind::kTrue:
      return "true";
    case ScalarKind::kFalse:
      return "false";
    case ScalarKind::kNumber:
      return NumberKey(key.text);
    case ScalarKind::kText:
      break;
  }
  return key.text;
}

// The key nodes of one mapping, compared by their text.
struct KeyHash {
  // Refers to the vector itself and not to its elements, so the sets keep working after the vector
  // reallocates. A key's text must not change once its index is in a set, or its hash would no
  // longer match.
  const std::vector<Node>* nodes;
  size_t operator()(uint32_t i) const { return std::hash<std::string>()((*nodes)[i].text); }
};
struct KeyEqual {
  const std::vector<Node>* nodes;
  bool operator()(uint32_t a, uint32_t b) const { return (*nodes)[a].text == (*nodes)[b].text; }
};
using KeySet = std::unordered_set<uint32_t, KeyHash, KeyEqual>;

}  // namespace

// Turns events into nodes.
class Builder {
 public:
  // Nodes are written straight into `doc`, which must outlive the builder.
  explicit Builder(Document* doc) : nodes_(doc->nodes_) {}

  Result<void> Scalar(const yaml_event_t& e) {
    const auto& s = e.data.scalar;
    Node node = Start(e, Node::Kind::kScalar);
    node.text.assign(reinterpret_cast<const char*>(s.value), s.length);
    // A tag, when present, outweighs the quotes: !!str 5 is text, while !!int "5" is typed by its
    // characters. Without a tag, only an unquoted scalar is typed.
    node.plain = s.tag != nullptr ? Text(s.tag) != kStrTag : s.style == YAML_PLAIN_SCALAR_STYLE;
    node.done = true;
    return Add(std::move(node), Text(s.anchor));
  }

  Result<void> Open(const yaml_event_t& e) {
    const bool sequence = e.type == YAML_SEQUENCE_START_EVENT;
    const bool flow = sequence ? e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                               : e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
    Node node = Start(e, sequence ? Node::Kind::kSequence : Node::Kind::kMapping);
    // The 100th open flow collection passes and the 101st is refused. Checking at the start event
    // ends the parse before libyaml scans further into the nesting.
    if (flow && ++flow_depth_ > kMaxFlowNesting) {
      return Fail(At(node, fmt::format("flow collections nested deeper than {}", kMaxFlowNesting)));
    }
    const auto* anchor = sequence ? e.data.sequence_start.anchor : e.data.mapping_start.anchor;
    // Add must run before the push below, while the parent is still the innermost open node;
    // otherwise the new node would become its own child. It also registers the anchor before
    // `done` is set, which is how Alias recognizes a cycle.
    if (auto r = Add(std::move(node), Text(anchor)); !r) return r;
    open_.push_back({static_cast<uint32_t>(nodes_.size() - 1), flow,
                     KeySet(0, KeyHash{&nodes_}, KeyEqual{&nodes_})});
    return {};
  }

  void Close() {
    Node& node = nodes_[open_.back().node];
    // The children are complete by now, so their sizes are final. A sequence of two scalars gets 1
    // + 1 + 1 = 3, and an aliased child counts with its whole subtree.
    for (uint32_t child : node.children) node.size = SaturatingAdd(node.size, nodes_[child].size);
    node.done = true;
    if (open_.back().flow) --flow_depth_;
    open_.pop_back();
  }

  Result<void> Alias(const yaml_event_t& e) {
    const std::string_view name = Text(e.data.alias.anchor);
    const Node at = Start(e, Node::Kind::kScalar);
    auto it = anchors_.find(std::string(name));
    if (it == anchors_.end()) {
      return Fail(At(at, fmt::format("unknown anchor {}", text::Quote(name))));
    }
    const Node& target = nodes_[it->second];
    if (!target.done) {
      return Fail(
          At(at, fmt::format("alias {} refers to a node that holds it", text::Quote(name))));
    }
    // An alias used as a key is copied into a node of its own, so that it passes the duplicate
    // check in Add and errors name the alias's position, not the anchor's.
    if (ExpectsKey()) {
      if (target.kind != Node::Kind::kScalar) return Fail(At(at, "a key must be a scalar"));
      Node key = target;
      key.line = at.line;
      key.column = at.column;
      return Add(std::move(key), {});
    }
    // Each use as a value costs the target's full size: two aliases to a sequence of two scalars
    // add 6.
    alias_nodes_ = SaturatingAdd(alias_nodes_, target.size);
    if (alias_nodes_ > kMaxAliasNodes) {
      return Fail(At(at, fmt::format("aliases expand to more than {} nodes", kMaxAliasNodes)));
    }
    if (!open_.empty()) nodes_[open_.back().node].children.push_back(it->second);
    return {};
  }

 private:
  struct OpenNode {
    uint32_t node;
    bool flow;
    KeySet keys;  // mappings: the keys given so far
  };

  static Node Start(const yaml_event_t& e, Node::Kind kind) {
    Node node;
    node.kind = kind;
    node.line = static_cast<int>(e.start_mark.line) + 1;
    node.column = static_cast<int>(e.start_mark.column) + 1;
    return node;
  }

  bool ExpectsKey() const {
    if (open_.empty()) return false;
    const Node& parent = nodes_[open_.back().node];
    // Keys and values alternate in `children`, so an even count means that the next node is a key.
    return parent.kind == Node::Kind::kMapping && parent.children.size() % 2 == 0;
  }

  Result<void> Add(Node node, std::string_view anchor) {
    const bool key = ExpectsKey();
    if (key) {
      if (node.kind != Node::Kind::kScalar) return Fail(At(node, "a key must be a scalar"));
      // The text is normalized before the node is stored, because the key set hashes and compares
      // the stored text through the index. For the same reason the node must be in the vector
      // before its index is inserted.
      node.text = KeyText(node);
      node.plain = false;
    }
    const auto index = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back(std::move(node));
    if (key && !open_.back().keys.insert(index).second) {
      return Fail(
          At(nodes_[index], fmt::format("duplicate key {}", text::Quote(nodes_[index].text))));
    }
    // An anchor name given again replaces the earlier one, so an alias means the latest node of
    // that name before it.
    if (!anchor.empty()) anchors_[std::string(anchor)] = index;
    if (!open_.empty()) nodes_[open_.back().node].children.push_back(index);
    return {};
  }

  std::vector<Node>& nodes_;
  std::vector<OpenNode> open_;
  std::unordered_map<std::string, uint32_t> anchors_;
  int flow_depth_ = 0;
  uint64_t alias_nodes_ = 0;
};

namespace {

class Parser {
 public:
  Parser() { yaml_parser_initialize(&parser_); }
  ~Parser() { yaml_parser_delete(&parser_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  yaml_parser_t* get() { return &parser_; }

 private:
  yaml_parser_t parser_;
};

class Event {
 public:
  Event() = default;
  ~Event() { yaml_event_delete(&event_); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  yaml_event_t* get() { return &event_; }

 private:
  // Zeroed from the start, so the destructor can run on an event that was never filled.
  yaml_event_t event_{};
};

Error ParseError(const yaml_parser_t& p, std::string_view data) {
  std::string what = p.problem != nullptr ? p.problem : "invalid document";
  if (p.context != nullptr) what += fmt::format(" ({})", p.context);
  // A reader error concerns the raw bytes, and libyaml reports it by byte offset instead of a
  // mark, so the position is worked out from `data`. Marks count from 0, hence the + 1 below.
  if (p.error == YAML_READER_ERROR) {
    return Error(fmt::format("yaml: {}: {}", Position(data, p.problem_offset), what));
  }
  return Error(fmt::format("yaml: line {} column {}: {}", p.problem_mark.line + 1,
                           p.problem_mark.column + 1, what));
}

}  // namespace

Result<Document> Document::Parse(std::string_view data) {
  Document doc;
  Builder builder(&doc);
  Parser parser;
  yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(data.data()),
                               data.size());
  while (true) {
    // A fresh event each turn frees the previous one's strings; the builder has copied what it
    // keeps.
    Event event;
    if (yaml_parser_parse(parser.get(), event.get()) == 0) {
      return Fail(ParseError(*parser.get(), data));
    }
    const yaml_event_t& e = *event.get();
    Result<void> r;
    switch (e.type) {
      case YAML_SCALAR_EVENT:
        r = builder.Scalar(e);
        break;
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT:
        r = builder.Open(e);
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        builder.Close();
        break;
      case YAML_ALIAS_EVENT:
        r = builder.Alias(e);
        break;
      // The end of the first document stops the loop, so nothing after it is parsed or reported.
      // If the stream ends without a document, the node list is still empty.
      case YAML_DOCUMENT_END_EVENT:
      case YAML_STREAM_END_EVENT:
        return doc;
      default:
        break;
    }
    if (!r) return Fail(r.error());
  }
}

bool Walk(const Document& doc, Visitor& visitor) {
  struct Frame {
    const Node* node;
    size_t next = 0;
  };
  std::vector<Frame> open;
  auto enter = [&](const Node& node) {
    if (node.kind == Node::Kind::kScalar) return visitor.Scalar(node);
    // This push may reallocate the stack, so the loop's reference `f` must not be used after a
    // call to enter.
    open.push_back({&node});
    return visitor.Open(node);
  };
  if (!enter(doc.root())) return false;
  while (!open.empty()) {
    Frame& f = open.back();
    if (f.next == f.node->children.size()) {
      // The node is fetched before the pop, which destroys the frame that `f` refers to.
      const Node& done = *f.node;
      open.pop_back();
      if (!visitor.Close(done)) return false;
      continue;
    }
    const Node* child = &doc.node(f.node->children[f.next++]);
    if (f.node->kind == Node::Kind::kMapping) {
      if (!visitor.Key(*child)) return false;
      // Key and value are consumed in one turn, so a mapping's `next` is even whenever its frame
      // comes up again.
      child = &doc.node(f.node->children[f.next++]);
    }
    if (!enter(*child)) return false;
  }
  return true;
}

Error At(const Node& node, std::string_view what) {
  return Error(fmt::format("yaml: line {} column {}: {}", node.line, node.column, what));
}

}  // namespace ravelin::encoding::yaml
