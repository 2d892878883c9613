#pragma once
// A request target's path before it is routed: the target in origin form, and the path in
// clean form, to which a request for an unclean path is redirected.

#include <string>
#include <string_view>

namespace ravelin::transport::http {

// Turns an absolute-form target ("http://host/a?b") into origin form ("/a?b"); false for a
// target of any other form.
bool OriginForm(std::string* target);

// True when `path` is in clean form: no empty, "." or ".." segment (a trailing slash is
// fine).
bool IsClean(std::string_view path);

// The path in clean form: doubled slashes joined, "." and ".." segments resolved, the
// trailing slash kept ("/a//b/../c/" → "/a/c/").
std::string CleanPath(std::string_view path);

}  // namespace ravelin::transport::http
