#pragma once
// Bounds what a log line carries of a value from outside: a VIP or a path of megabytes would
// otherwise make a line of megabytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace ravelin::text {

// The most bytes of one outside value that a log line carries.
inline constexpr size_t kLoggedValueLimit = 1024;

// `s` itself when it has at most `limit` bytes; otherwise its start and its end, about three
// quarters and one quarter of `limit`, cut at character boundaries, around
// "...(N bytes cut)...". The end is kept because that is where an error's text says what
// went wrong ("open /a/b/...: file name too long").
std::string Cut(std::string_view s, size_t limit = kLoggedValueLimit);

}  // namespace ravelin::text
