/*
 * Compares byte by byte with A to Z lowered, whatever the locale.
 */
#include "pkg/text/fold.h"

#include <algorithm>

namespace ravelin::text {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  // Sizes are compared first because std::equal would read past a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

}  // namespace ravelin::text
