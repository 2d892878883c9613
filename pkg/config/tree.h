#pragma once
// Operations on the configuration tree: layering one tree over another, looking a value up
// by a dotted path and replacing "${path:default}" references. Trees may nest as deep as a
// file does: every walk keeps its stack on the heap.

#include <optional>
#include <string>
#include <string_view>

#include "pkg/encoding/value.h"

namespace ravelin::config {

// Layers `src` over `dst`: where both hold a map under a key the maps are merged the same
// way; any other value of `src` (null included) replaces the one in `dst`.
void Merge(encoding::Map* dst, const encoding::Map& src);

// The value at a dot-separated path of map keys from the root, or nothing.
std::optional<encoding::Value> Lookup(const encoding::Map& root, std::string_view path);

// Replaces, in every text value (in lists and nested maps too), each "${path}" or
// "${path:default}" by the printed form of the value at that path in the tree as it was
// before, or by the default (empty when there is none) when the path leads nowhere or to
// null. A map or a list gives the empty text.
void Resolve(encoding::Map* root);

// A number or boolean in its plain printed form: 8000, 0.5, 1e+06, true; a number that no
// double holds (1e400) as written.
std::string PlainText(const encoding::Value& v);

}  // namespace ravelin::config
