#include "pkg/encoding/yaml/document.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <regex>

#include "pkg/text/quote.h"

namespace ravelin::encoding::yaml {
namespace {

const std::regex kDecimal("[-+]?[0-9]+");
const std::regex kOctal("0o[0-7]+");
const std::regex kHex("0x[0-9a-fA-F]+");
const std::regex kFloat("[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?");
const std::regex kInfinity("[-+]?\\.(inf|Inf|INF)");
const std::regex kNan("\\.(nan|NaN|NAN)");

bool Matches(const std::string& s, const std::regex& pattern) {
  return std::regex_match(s, pattern);
}

std::optional<Value> Integer(const std::string& s) {
  int base = 10;
  std::string_view digits = s;
  bool negative = false;
  if (Matches(s, kDecimal)) {
    negative = digits[0] == '-';
    if (digits[0] == '-' || digits[0] == '+') digits.remove_prefix(1);
  } else if (Matches(s, kOctal)) {
    base = 8, digits.remove_prefix(2);
  } else if (Matches(s, kHex)) {
    base = 16, digits.remove_prefix(2);
  } else {
    return std::nullopt;
  }
  uint64_t magnitude = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + negative;
  if (r.ec != std::errc() || magnitude > limit) {
    if (base != 10) return std::nullopt;
    return Value(std::strtod(s.c_str(), nullptr));
  }
  return Value(negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude));
}

std::optional<Value> Float(const std::string& s) {
  if (Matches(s, kFloat)) {
    return Value(std::strtod(s.c_str(), nullptr));
  }
  if (Matches(s, kInfinity)) {
    const double inf = std::numeric_limits<double>::infinity();
    return Value(s[0] == '-' ? -inf : inf);
  }
  if (Matches(s, kNan)) return Value(std::numeric_limits<double>::quiet_NaN());
  return std::nullopt;
}

}  // namespace

Result<std::optional<YAML::Node>> LoadFirst(std::string_view data) {
  try {
    std::vector<YAML::Node> docs = YAML::LoadAll(std::string(data));
    if (docs.empty()) return std::optional<YAML::Node>();
    return std::optional<YAML::Node>(docs.front());
  } catch (const YAML::Exception& e) {
    return Fail(At(e.mark, e.msg));
  } catch (const std::exception& e) {
    return Fail(fmt::format("yaml: {}", e.what()));
  }
}

Value ScalarValue(const YAML::Node& node) {
  const std::string& s = node.Scalar();
  if (node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str") return Value(s);
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value();
  if (s == "true" || s == "True" || s == "TRUE") return Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value(false);
  if (auto i = Integer(s)) return *i;
  if (auto f = Float(s)) return *f;
  return Value(s);
}

Result<std::string> KeyText(const YAML::Node& key) {
  if (key.IsNull()) return std::string();
  if (!key.IsScalar()) return Fail(At(key.Mark(), "a key must be a scalar"));
  const Value v = ScalarValue(key);
  if (v.is<int64_t>()) return fmt::format("{}", v.as<int64_t>());
  if (v.is<double>()) return fmt::format("{}", v.as<double>());
  if (v.is<bool>()) return std::string(v.as<bool>() ? "true" : "false");
  return key.Scalar();
}

Error At(const YAML::Mark& mark, std::string_view what) {
  if (mark.is_null()) return Error(fmt::format("yaml: {}", what));
  return Error(fmt::format("yaml: line {} column {}: {}", mark.line + 1, mark.column + 1, what));
}

Error DuplicateKey(const YAML::Node& node, std::string_view key) {
  return At(node.Mark(), fmt::format("duplicate key {}", text::Quote(key)));
}

}  // namespace ravelin::encoding::yaml
