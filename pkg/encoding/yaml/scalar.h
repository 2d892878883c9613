#pragma once
// Plain YAML scalars by the YAML 1.2 core schema: null ("", "~", "null" in three spellings),
// booleans (true and false in three spellings each; yes, no, on and off are text), integers
// (decimal, 0o octal, 0x hexadecimal), floating point (with .inf and .nan), text otherwise.
// A hand-written scanner: a regular expression matcher may recurse once per character.

#include <string>
#include <string_view>

namespace ravelin::encoding::yaml {

enum class ScalarKind { kNull, kTrue, kFalse, kNumber, kText };

// The kind of the plain (unquoted, untagged) scalar `s`.
ScalarKind Classify(std::string_view s);

// The JSON form of a scalar that Classify calls a number, without converting it: "+7" gives
// "7", "007" "7", ".5" "0.5", "0x1F" "31", ".inf" "Infinity", ".nan" "NaN". An octal or
// hexadecimal integer beyond 64 bits stays as written.
std::string NumberText(std::string_view s);

}  // namespace ravelin::encoding::yaml
