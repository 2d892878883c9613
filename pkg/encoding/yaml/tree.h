#pragma once
// YAML documents as configuration trees.

#include <string_view>

#include "pkg/encoding/value.h"
#include "pkg/errors/error.h"

namespace ravelin::encoding::yaml {

// Reads the first document of `data` into a tree, scalars by the core schema (numbers as
// their text, see Number). A document-less text gives an empty map. Refuses a key given twice
// in one mapping, a cyclic alias and aliases that expand beyond kMaxAliasNodes.
Result<Value> UnmarshalTree(std::string_view data);

}  // namespace ravelin::encoding::yaml
