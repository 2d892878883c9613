#pragma once
// Reading YAML documents with yaml-cpp, and the YAML 1.2 core schema for plain scalars: null
// ("", "~", "null"), booleans (true/false in three spellings; yes, no, on and off are text),
// integers (decimal, 0o octal, 0x hexadecimal), floating point (with .inf and .nan), text
// otherwise. Quoted scalars are always text.

#include <yaml-cpp/yaml.h>

#include <optional>
#include <string>

#include "pkg/encoding/value.h"
#include "pkg/errors/error.h"

namespace ravelin::encoding::yaml {

// The first document of `data`, or nullopt when it holds none (empty, or only comments).
Result<std::optional<YAML::Node>> LoadFirst(std::string_view data);

// A scalar node's value by the core schema.
Value ScalarValue(const YAML::Node& node);

// The text of a mapping key: a number or boolean in its plain printed form (0x50 gives "80"),
// other scalars as written, null as "". Refuses keys that are not scalars.
Result<std::string> KeyText(const YAML::Node& key);

// "yaml: line L column C: `what`" for a position in the document.
Error At(const YAML::Mark& mark, std::string_view what);

// The refusal of a mapping key given twice: `key` is its KeyText.
Error DuplicateKey(const YAML::Node& node, std::string_view key);

}  // namespace ravelin::encoding::yaml
