/*
 * Splits number text by the JSON grammar, then turns it into either a sign with an exact magnitude
 * or a double. Split is the one grammar check: IsNumber returns its verdict, while ParseWhole goes
 * on to move the decimal point within the digit string and has Accumulate build the integer.
 * ParseFloat leaves conversion to std::from_chars and applies the grammar only to quoted text.
 */
#include "pkg/encoding/json/number.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace ravelin::encoding::json {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The most decimal digits a uint64 can hold.
constexpr int64_t kMaxDigits = 20;
// Exponents beyond this only matter for zero, so reading stops growing them here.
constexpr int64_t kExponentCap = 100000;

// The views point into the text given to Split and must not outlive it. An empty fraction means
// there was no point, since "1." is refused.
struct Parts {
  bool negative = false;
  std::string_view integer;
  std::string_view fraction;
  int64_t exponent = 0;
};

bool Split(std::string_view s, Parts& p) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') p.negative = true, ++i;
  const size_t int_start = i;
  // A leading zero ends the integer part, so "01" leaves its 1 unread and fails the final length
  // check.
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else {
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  if (i == int_start) return false;
  p.integer = s.substr(int_start, i - int_start);
  if (i < s.size() && s[i] == '.') {
    const size_t frac_start = ++i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i == frac_start) return false;
    p.fraction = s.substr(frac_start, i - frac_start);
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    const size_t exp_start = i;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      // Testing before multiplying keeps the exponent at 999999 or less, while further digits are
      // still consumed and checked.
      if (p.exponent < kExponentCap) p.exponent = p.exponent * 10 + (s[i] - '0');
    }
    if (i == exp_start) return false;
    if (exp_negative) p.exponent = -p.exponent;
  }
  return i == s.size();
}

// Multiplies `digits` (a decimal run without leading zeros) by 10^exponent.
std::expected<uint64_t, NumberError> Accumulate(std::string_view digits, int64_t exponent) {
  // This also bounds the loop of multiplications by ten below. Twenty digits can still exceed a
  // uint64, so each step checks for overflow too.
  if (static_cast<int64_t>(digits.size()) + exponent > kMaxDigits) {
    return std::unexpected(NumberError::kRange);
  }
  uint64_t v = 0;
  for (char c : digits) {
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, c - '0', &v)) {
      return std::unexpected(NumberError::kRange);
    }
  }
  for (int64_t i = 0; i < exponent; ++i) {
    if (__builtin_mul_overflow(v, 10u, &v)) return std::unexpected(NumberError::kRange);
  }
  return v;
}

}  // namespace

std::expected<WholeNumber, NumberError> ParseWhole(std::string_view text) {
  Parts p;
  if (!Split(text, p)) return std::unexpected(NumberError::kSyntax);
  if (p.fraction.empty() && p.exponent == 0) {
    auto v = Accumulate(p.integer, 0);
    if (!v) return std::unexpected(v.error());
    return WholeNumber{p.negative, *v};
  }
  std::string digits(p.integer);
  digits.append(p.fraction);
  // For "80.0" the digits are "800" and the exponent -1; dropping two zeros leaves "8" and 1,
  // giving 80.
  int64_t exponent = p.exponent - static_cast<int64_t>(p.fraction.size());
  while (!digits.empty() && digits.back() == '0') digits.pop_back(), ++exponent;
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return WholeNumber{p.negative, 0};
  // The last digit is now nonzero, so a negative exponent means a real fraction: "80.5" ends as
  // "805" and -1.
  if (exponent < 0) return std::unexpected(NumberError::kFraction);
  auto v = Accumulate(std::string_view(digits).substr(first), exponent);
  if (!v) return std::unexpected(v.error());
  return WholeNumber{p.negative, *v};
}

bool IsNumber(std::string_view text) {
  Parts p;
  return Split(text, p);
}

std::optional<double> ParseFloat(std::string_view text, bool quoted, bool single) {
  if (quoted) {
    if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (text == "Infinity") return std::numeric_limits<double>::infinity();
    if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
    // std::from_chars also accepts forms JSON forbids, such as "inf" or "01".
    if (!IsNumber(text)) return std::nullopt;
  }
  double d = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), d);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  // A float's text is its shortest, which may lie above FLT_MAX by less than the rounding.
  if (single && std::isinf(static_cast<float>(d))) return std::nullopt;
  return d;
}

bool InRange(const WholeNumber& n, int64_t min, uint64_t max) {
  if (!n.negative || n.magnitude == 0) return n.magnitude <= max;
  // Adding one before negating avoids overflow when min is INT64_MIN, giving 2^63.
  return n.magnitude <= static_cast<uint64_t>(-(min + 1)) + 1;
}

}  // namespace ravelin::encoding::json
