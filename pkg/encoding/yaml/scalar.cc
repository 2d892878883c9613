/*
 * Recognizes what an unquoted YAML scalar stands for from its spelling alone, and rewrites numbers
 * into the form that JSON uses. Classify comes first; NumberText relies on its text having been
 * classified as a number and does not check again. Both share the same small predicates, so they
 * agree on what counts as a prefixed, infinite or NaN spelling.
 */
#include "pkg/encoding/yaml/scalar.h"

#include <charconv>
#include <cstdint>

namespace ravelin::encoding::yaml {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOctal(char c) { return c >= '0' && c <= '7'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <typename Pred>
size_t Span(std::string_view s, size_t i, Pred pred) {
  while (i < s.size() && pred(s[i])) ++i;
  // The index of the first character that fails `pred`, or the length of `s`; equal to the
  // starting index when nothing matched.
  return i;
}

bool OneOf(std::string_view s, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (s == w) return true;
  }
  return false;
}

std::string_view WithoutSign(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return s;
}

// "0o17", "0x1F": the digits after the prefix, all of the base, at least one.
bool IsPrefixed(std::string_view s, char prefix, bool (*digit)(char)) {
  return s.size() > 2 && s[0] == '0' && s[1] == prefix && Span(s, 2, digit) == s.size();
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool IsFloat(std::string_view s) {
  s = WithoutSign(s);
  size_t i = Span(s, 0, IsDigit);
  const bool integer = i > 0;
  if (i < s.size() && s[i] == '.') {
    const size_t fraction = i + 1;
    i = Span(s, fraction, IsDigit);
    // Digits are needed on at least one side of the point: ".5" and "5." pass, "." does not.
    if (!integer && i == fraction) return false;
  } else if (!integer) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    const size_t exponent = i;
    i = Span(s, i, IsDigit);
    // An exponent needs a digit, so "1e" and "1e+" are text.
    if (i == exponent) return false;
  }
  return i == s.size();
}

// Infinity may carry a sign, NaN may not: "-.inf" is a number, "-.nan" is text.
bool IsInfinity(std::string_view s) { return OneOf(WithoutSign(s), {".inf", ".Inf", ".INF"}); }
bool IsNan(std::string_view s) { return OneOf(s, {".nan", ".NaN", ".NAN"}); }

// Digits without their leading zeros, "0" when nothing else is left.
std::string_view Significant(std::string_view digits) {
  const size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view("0") : digits.substr(first);
}

std::string Based(std::string_view s, int base) {
  uint64_t v = 0;
  const auto r = std::from_chars(s.data() + 2, s.data() + s.size(), v, base);
  // A value that does not fit 64 bits keeps its prefixed spelling; otherwise "0x1F" becomes "31".
  if (r.ec != std::errc()) return std::string(s);
  return std::to_string(v);
}

}  // namespace

// Only the listed casings count, so "yes" and "tRUE" are text. A prefixed number takes no sign,
// which makes "-0x1F" text too.
ScalarKind Classify(std::string_view s) {
  if (OneOf(s, {"", "~", "null", "Null", "NULL"})) return ScalarKind::kNull;
  if (OneOf(s, {"true", "True", "TRUE"})) return ScalarKind::kTrue;
  if (OneOf(s, {"false", "False", "FALSE"})) return ScalarKind::kFalse;
  if (IsFloat(s) || IsPrefixed(s, 'o', IsOctal) || IsPrefixed(s, 'x', IsHex) || IsInfinity(s) ||
      IsNan(s)) {
    return ScalarKind::kNumber;
  }
  return ScalarKind::kText;
}

std::string NumberText(std::string_view s) {
  if (IsPrefixed(s, 'o', IsOctal)) return Based(s, 8);
  if (IsPrefixed(s, 'x', IsHex)) return Based(s, 16);
  if (IsNan(s)) return "NaN";
  const std::string sign = s.starts_with('-') ? "-" : "";
  if (IsInfinity(s)) return sign + "Infinity";
  s = WithoutSign(s);
  const size_t int_end = Span(s, 0, IsDigit);
  std::string out = sign;
  // For "+007.50e3" the plus is dropped, "007" becomes "7", and ".50" and "e3" are copied, giving
  // "7.50e3". With no integer digits, ".5" becomes "0.5".
  out += Significant(s.substr(0, int_end));
  size_t i = int_end;
  if (i < s.size() && s[i] == '.') {
    const size_t fraction_end = Span(s, i + 1, IsDigit);
    // A point without digits after it is left out, since JSON does not allow it: "5." becomes "5".
    if (fraction_end > i + 1) out += s.substr(i, fraction_end - i);
    i = fraction_end;
  }
  out += s.substr(i);
  return out;
}

}  // namespace ravelin::encoding::yaml
