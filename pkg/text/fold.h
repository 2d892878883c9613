#pragma once
// Comparison without regard to the case of ASCII letters, as HTTP header names, tokens and
// authentication schemes compare.

#include <string_view>

namespace ravelin::text {

// Whether `a` and `b` are equal but for the case of ASCII letters.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace ravelin::text
