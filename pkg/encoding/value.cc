/*
 * Copies, compares and destroys document trees with explicit stacks of pending nodes, and attaches
 * parsed values to a tree under construction. Copying creates each container empty and fills it
 * later; destruction moves children out before their parent dies. TreeBuilder passes its values
 * through Insert, which relies on the addresses of open containers staying fixed.
 */
#include "pkg/encoding/value.h"

#include <utility>

namespace ravelin::encoding {
namespace {

bool IsContainer(const Value& v) { return v.is<List>() || v.is<Map>(); }

// Moves the children of `v` to the end of `out`, leaving `v` without children.
void TakeChildren(Value& v, std::vector<Value>& out) {
  if (v.is<List>()) {
    for (Value& item : v.as<List>()) out.push_back(std::move(item));
    // The moved-from items are still elements, so the list must be cleared to count as childless.
    v.as<List>().clear();
  } else if (v.is<Map>()) {
    Map& map = v.as<Map>();
    while (!map.empty()) out.push_back(std::move(map.extract(map.begin()).mapped()));
  }
}

// `v` itself when it holds no children, else an empty container of its kind; the children
// are copied by the caller's loop.
Value::Storage Shell(const Value& v) {
  if (v.is<List>()) return List{};
  if (v.is<Map>()) return Map{};
  return v.storage();
}

}  // namespace

Value::Value(const Value& other) : v_(Shell(other)) {
  if (!IsContainer(other)) return;
  std::vector<std::pair<const Value*, Value*>> pending{{&other, this}};
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    if (from->is<List>()) {
      List& list = to->as<List>();
      // `pending` keeps pointers to elements of this list; without the reserve, growth would move
      // them and leave those pointers dangling.
      list.reserve(from->as<List>().size());
      for (const Value& item : from->as<List>()) {
        Value& copy = list.emplace_back(Shell(item));
        if (IsContainer(item)) pending.emplace_back(&item, &copy);
      }
    } else {
      Map& map = to->as<Map>();
      for (const auto& [key, item] : from->as<Map>()) {
        // The source is in key order, so each entry belongs at the end and the hint spares a
        // search. Map nodes do not move, so &copy stays valid.
        Value& copy = map.emplace_hint(map.end(), key, Value(Shell(item)))->second;
        if (IsContainer(item)) pending.emplace_back(&item, &copy);
      }
    }
  }
}

Value& Value::operator=(const Value& other) {
  // The copy is finished before the old tree goes, so `other` may be a part of this tree.
  if (this != &other) *this = Value(other);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // Keeps the old tree alive until `other` has been moved from, as `other` may lie inside it (v
    // = std::move(v.as<List>()[0])).
    Value old(std::move(*this));
    v_ = std::move(other.v_);
  }
  return *this;
}

Value::~Value() {
  if (!IsContainer(*this)) return;
  std::vector<Value> pending;
  TakeChildren(*this, pending);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    // `v` is childless when it dies, so its own destructor goes no deeper. For [[1],2], the stack
    // holds [1] and 2; 2 goes first, then [1] hands over its 1.
    TakeChildren(v, pending);
  }
}

bool operator==(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    // Kinds must match first: the number 1 and the string "1" differ. Numbers compare as text, so
    // 1 and 1.0 differ too.
    if (x->storage().index() != y->storage().index()) return false;
    if (x->is<List>()) {
      const List& l = x->as<List>();
      const List& r = y->as<List>();
      if (l.size() != r.size()) return false;
      for (size_t i = 0; i < l.size(); ++i) pending.emplace_back(&l[i], &r[i]);
    } else if (x->is<Map>()) {
      const Map& l = x->as<Map>();
      const Map& r = y->as<Map>();
      if (l.size() != r.size()) return false;
      // Both maps are sorted, so equal ones meet the same key at each step.
      for (auto i = l.begin(), j = r.begin(); i != l.end(); ++i, ++j) {
        if (i->first != j->first) return false;
        pending.emplace_back(&i->second, &j->second);
      }
    } else if (x->storage() != y->storage()) {
      return false;
    }
  }
  return true;
}

Value* TreeBuilder::Insert(Value v) {
  if (open_.empty()) {
    root_ = std::move(v);
    return &root_;
  }
  Value* top = open_.back();
  // Growth may move this list's elements, but no pointer in open_ refers to them: only the
  // innermost open container gets children, and its earlier ones are closed.
  if (top->is<List>()) return &top->as<List>().emplace_back(std::move(v));
  // A repeated key finds its earlier slot, whose value is then replaced: a:1, a:2 leaves 2.
  Value& slot = top->as<Map>()[key_];
  slot = std::move(v);
  return &slot;
}

}  // namespace ravelin::encoding
