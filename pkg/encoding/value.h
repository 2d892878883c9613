#pragma once
// A generic document tree (what YAML and JSON documents decode to), used for configuration:
// null, boolean, integer, floating point, text, list, or map with text keys.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace ravelin::encoding {

class Value;
using List = std::vector<Value>;
using Map = std::map<std::string, Value>;  // keys in byte order

class Value {
 public:
  using Storage = std::variant<std::monostate, bool, int64_t, double, std::string, List, Map>;

  Value() = default;
  Value(Storage s) : v_(std::move(s)) {}

  bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
  template <typename T>
  bool is() const { return std::holds_alternative<T>(v_); }
  template <typename T>
  const T& as() const { return std::get<T>(v_); }
  template <typename T>
  T& as() { return std::get<T>(v_); }
  const Storage& storage() const { return v_; }
  Storage& storage() { return v_; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Storage v_;
};

}  // namespace ravelin::encoding
