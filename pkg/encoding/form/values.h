#pragma once
// URL-encoded parameters ("a=1&b=x+y"): the parameter map and its text form.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/error.h"

namespace ravelin::encoding::form {

// Parameter name -> its values, in the order they were given.
using Values = std::map<std::string, std::vector<std::string>, std::less<>>;

// Parses a query string or form body: pairs separated by "&", name and value separated by the
// first "=" (a pair without one has an empty value), "+" for a blank and %XX escapes in both.
// Empty pairs are skipped. Refuses a "%" that does not begin a valid escape.
Result<Values> ParseQuery(std::string_view query);

// Escapes `s` for a query: letters, digits and "-_.~" stay, a blank becomes "+", every other
// byte %XX.
std::string QueryEscape(std::string_view s);

}  // namespace ravelin::encoding::form
