#pragma once
// Trees in test failure messages.

#include <ostream>
#include <string>

#include "pkg/encoding/value.h"

namespace ravelin::encoding {

// `v` as JSON-like text: numbers as their text, strings quoted, maps in key order.
std::string Dump(const Value& v);

// Lets GoogleTest print trees.
void PrintTo(const Value& v, std::ostream* os);

}  // namespace ravelin::encoding
