/*
 * Renders a tree recursively as text for test failures; PrintTo sits in Value's namespace because
 * GoogleTest finds it by argument-dependent lookup.
 */
#include "pkg/encoding/testing/tree.h"

#include "pkg/text/quote.h"

namespace ravelin::encoding {

std::string Dump(const Value& v) {
  if (v.is_null()) return "null";
  if (v.is<bool>()) return v.as<bool>() ? "true" : "false";
  if (v.is<Number>()) return v.as<Number>().text;
  if (v.is<std::string>()) return text::Quote(v.as<std::string>());
  std::string out;
  if (v.is<List>()) {
    // The comma is added once `out` holds text: items 1 and 2 make "1", then "1,2".
    for (const Value& item : v.as<List>()) out += (out.empty() ? "" : ",") + Dump(item);
    return "[" + out + "]";
  }
  for (const auto& [key, item] : v.as<Map>()) {
    out += (out.empty() ? "" : ",") + text::Quote(key) + ":" + Dump(item);
  }
  return "{" + out + "}";
}

void PrintTo(const Value& v, std::ostream* os) { *os << Dump(v); }

}  // namespace ravelin::encoding
