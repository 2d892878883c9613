/*
 * Implements merging, lookup and reference replacement on configuration trees. Resolve visits
 * every text value and passes it to Expand, which cuts out each reference and has Replacement look
 * it up in a snapshot of the tree and print it with PlainText. Merge and Resolve keep their
 * pending work in vectors, and Lookup needs just a cursor, so depth costs no call stack.
 */
#include "pkg/config/tree.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ravelin::config {
namespace {

using encoding::List;
using encoding::Map;
using encoding::Value;

constexpr std::string_view kBlanks = " \t\n\v\f\r";

// Shortest digits that read back to `v`; scientific from an exponent of 6 on or below -4,
// as Go's %v prints a float64.
std::string FormatDouble(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
  std::string_view s(buf, sci.ptr - buf);
  int exp = 0;
  std::string_view e = s.substr(s.find('e') + 1);
  // from_chars takes a minus sign but no plus: "1e+06" leaves "+06" here, which must become "06"
  // to read as 6.
  if (e.front() == '+') e.remove_prefix(1);
  std::from_chars(e.data(), e.data() + e.size(), exp);
  if (exp < -4 || exp >= 6) return std::string(s);
  auto fixed = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr - buf);
}

std::string_view Trim(std::string_view s) {
  size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// What "${inner}" stands for.
std::string Replacement(std::string_view inner, const Map& root) {
  // Only the outer blanks go. In "${a : b}" the path is "a " with its blank, and the default is "
  // b".
  inner = Trim(inner);
  std::string_view path = inner;
  std::string_view def;
  if (size_t colon = inner.find(':'); colon != std::string_view::npos) {
    path = inner.substr(0, colon);
    def = inner.substr(colon + 1);
  }
  auto found = Lookup(root, path);
  if (!found || found->is_null()) return std::string(def);
  return PlainText(*found);
}

// Each match of "\${(.*?)}" replaced once; the match never spans a line break.
std::string Expand(std::string_view s, const Map& root) {
  std::string out;
  size_t done = 0;
  size_t from = 0;
  while (true) {
    size_t open = s.find("${", from);
    if (open == std::string_view::npos) break;
    // The first brace closes the reference, so "${${server.port}}" looks up "${server.port", finds
    // nothing and leaves "}".
    size_t close = s.find('}', open + 2);
    if (close == std::string_view::npos) break;
    size_t line_break = s.find('\n', open + 2);
    // Without a line break line_break is npos, the largest size_t, so the test fails. Otherwise
    // the search resumes just past the "$", while done stays put so that the skipped text is still
    // copied.
    if (line_break < close) {
      from = open + 1;
      continue;
    }
    out.append(s.substr(done, open - done));
    out += Replacement(s.substr(open + 2, close - open - 2), root);
    // Both move past the brace in the input; inserted text is never searched for references.
    done = from = close + 1;
  }
  out.append(s.substr(done));
  return out;
}

// A number's plain printed form; its text when it has no exact one (1e400).
std::string NumberText(const std::string& text) {
  if (text == "NaN") return "NaN";
  if (text == "Infinity") return "+Inf";
  if (text == "-Infinity") return "-Inf";
  const char* end = text.data() + text.size();
  int64_t i = 0;
  // The whole text must be used up: "0.5" stops at the dot and goes on to the double, as does
  // 9223372036854775808, one too big for int64_t.
  if (auto r = std::from_chars(text.data(), end, i); r.ec == std::errc() && r.ptr == end) {
    return fmt::format("{}", i);
  }
  double d = 0;
  if (auto r = std::from_chars(text.data(), end, d); r.ec == std::errc() && r.ptr == end) {
    return FormatDouble(d);
  }
  return text;
}

}  // namespace

void Merge(Map* dst, const Map& src) {
  std::vector<std::pair<Map*, const Map*>> pending{{dst, &src}};
  while (!pending.empty()) {
    auto [to, from] = pending.back();
    pending.pop_back();
    for (const auto& [key, value] : *from) {
      auto it = to->find(key);
      if (it != to->end() && it->second.is<Map>() && value.is<Map>()) {
        // This pointer is kept while later keys are inserted into the same map, so Map must not
        // move its elements on insertion.
        pending.emplace_back(&it->second.as<Map>(), &value.as<Map>());
      } else {
        (*to)[key] = value;
      }
    }
  }
}

std::optional<Value> Lookup(const Map& root, std::string_view path) {
  const Map* cursor = &root;
  while (true) {
    size_t dot = path.find('.');
    // Without a dot, substr gets npos and takes the rest of the path as the last key.
    auto it = cursor->find(std::string(path.substr(0, dot)));
    if (it == cursor->end()) return std::nullopt;
    if (dot == std::string_view::npos) return it->second;
    if (!it->second.is<Map>()) return std::nullopt;
    cursor = &it->second.as<Map>();
    path.remove_prefix(dot + 1);
  }
}

void Resolve(Map* root) {
  // The snapshot makes the result independent of the order of the visit: a reference sees its
  // target's text before replacement.
  const Map before = *root;
  std::vector<Value*> pending;
  for (auto& [key, value] : *root) pending.push_back(&value);
  while (!pending.empty()) {
    Value* v = pending.back();
    // The pending pointers stay valid because the walk only rewrites strings and never adds or
    // removes elements.
    pending.pop_back();
    if (v->is<std::string>()) {
      v->as<std::string>() = Expand(v->as<std::string>(), before);
    } else if (v->is<List>()) {
      for (Value& item : v->as<List>()) pending.push_back(&item);
    } else if (v->is<Map>()) {
      for (auto& [key, item] : v->as<Map>()) pending.push_back(&item);
    }
  }
}

std::string PlainText(const Value& v) {
  if (v.is<std::string>()) return v.as<std::string>();
  if (v.is<bool>()) return v.as<bool>() ? "true" : "false";
  if (v.is<encoding::Number>()) return NumberText(v.as<encoding::Number>().text);
  return "";
}

}  // namespace ravelin::config
