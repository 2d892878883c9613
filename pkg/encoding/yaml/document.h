#pragma once
// A YAML document read from libyaml's events into a tree of our own, so that nothing the
// input asks for happens behind our back: aliases stay references to their anchored node
// (expanded only by Walk, within a budget), an alias inside its own anchor is refused, and so
// are keys given twice in one mapping and keys that are not scalars.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/error.h"

namespace ravelin::encoding::yaml {

// libyaml's scanner checks every open flow collection ("[", "{") for each token it reads, so a
// document nested deeper costs time in proportion to depth times length: deeper flow nesting
// is refused. Block nesting costs nothing of the kind and has no limit.
inline constexpr int kMaxFlowNesting = 100;

// The most nodes that aliases may add to a document when expanded, so that a few lines of
// nested aliases cannot grow into gigabytes.
inline constexpr uint64_t kMaxAliasNodes = 100'000;

struct Node {
  enum class Kind : uint8_t { kScalar, kSequence, kMapping };
  Kind kind = Kind::kScalar;
  bool plain = false;  // a scalar to type by the core schema; else text (quoted, or !!str)
  bool done = false;   // the node's end has been read; an alias to an open node is a cycle
  int line = 0;        // of the node's first character, from 1
  int column = 0;
  std::string text;  // a scalar's value; a mapping key's text
  // A sequence's items, a mapping's keys and values in turn. An alias is the index of its
  // anchored node, which may thus appear more than once in the tree.
  std::vector<uint32_t> children;
  uint64_t size = 1;  // nodes in the subtree with aliases expanded (saturating)
};

class Document {
 public:
  // Reads the first document of `data`; later documents are not read. Errors name the line
  // and column: "yaml: line L column C: ...".
  static Result<Document> Parse(std::string_view data);

  // Whether `data` held no document (empty, or only comments).
  bool empty() const { return nodes_.empty(); }
  const Node& root() const { return nodes_.front(); }
  const Node& node(uint32_t i) const { return nodes_[i]; }

 private:
  friend class Builder;
  std::vector<Node> nodes_;
};

// What Walk reports, depth first. Returning false stops the walk.
class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual bool Scalar(const Node& node) = 0;
  virtual bool Open(const Node& node) = 0;   // a sequence or mapping begins
  virtual bool Key(const Node& key) = 0;     // the key of the mapping value that follows
  virtual bool Close(const Node& node) = 0;  // the sequence or mapping `node` ends
};

// Visits every node of a non-empty document, aliases expanded in place, without recursion.
// False when the visitor stopped it.
bool Walk(const Document& doc, Visitor& visitor);

// "yaml: line L column C: `what`".
Error At(const Node& node, std::string_view what);

}  // namespace ravelin::encoding::yaml
