#pragma once
// Lexical path operations with the usual slash-separated rules; nothing here touches the
// file system or follows links.

#include <string>
#include <string_view>

namespace ravelin::fsys {

// The shortest lexically equivalent path: repeated slashes joined, "." elements dropped,
// "name/.." pairs removed, ".." at the root dropped; "." for an empty result.
std::string Clean(std::string_view path);

// The path without its last element, cleaned: "a/b/c" → "a/b", "c" → ".", "/c" → "/".
std::string Dir(std::string_view path);

}  // namespace ravelin::fsys
