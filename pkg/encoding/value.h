#pragma once
// A generic document tree (what YAML and JSON documents decode to), used for configuration:
// null, boolean, number, text, list, or map with text keys.
//
// Trees come from outside input, so nesting may be as deep as the input allows: copying,
// comparing and destroying a tree walk it with a heap stack, never by recursion.

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ravelin::encoding {

// A number kept as the text of its document, converted only by the field or reference that
// reads it, so that a number no field wants can never fail a read. The text is a JSON number
// ("80", "-0.5", "1e400"), or one of "NaN", "Infinity" and "-Infinity" (from YAML's .nan and
// .inf), or an octal or hexadecimal integer that does not fit in 64 bits, as written.
struct Number {
  std::string text;
  friend bool operator==(const Number&, const Number&) = default;
};

class Value;
using List = std::vector<Value>;
using Map = std::map<std::string, Value>;  // keys in byte order

class Value {
 public:
  using Storage = std::variant<std::monostate, bool, Number, std::string, List, Map>;

  Value() = default;
  Value(Storage s) : v_(std::move(s)) {}
  Value(const Value& other);
  Value(Value&& other) noexcept = default;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  template <typename T>
  const T& as() const {
    return std::get<T>(v_);
  }
  template <typename T>
  T& as() {
    return std::get<T>(v_);
  }
  const Storage& storage() const { return v_; }
  Storage& storage() { return v_; }

  friend bool operator==(const Value& a, const Value& b);

 private:
  Storage v_;
};

// Builds a tree from a stream of parse events; of equal keys in one map the last wins.
class TreeBuilder {
 public:
  void Scalar(Value v) { Insert(std::move(v)); }
  // The key of the next value in the innermost open map.
  void Key(std::string_view key) { key_.assign(key); }
  void OpenList() { open_.push_back(Insert(Value(List{}))); }
  void OpenMap() { open_.push_back(Insert(Value(Map{}))); }
  void Close() { open_.pop_back(); }

  Value Take() { return std::move(root_); }

 private:
  Value* Insert(Value v);

  Value root_;
  std::vector<Value*> open_;
  std::string key_;
};

}  // namespace ravelin::encoding
