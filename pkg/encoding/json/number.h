#pragma once
// Exact reading of JSON number text as a whole number, without going through floating
// point, so that 80.0 and 8e1 give 80 while 80.5 and 2^64 are told apart precisely.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace ravelin::encoding::json {

struct WholeNumber {
  bool negative;
  uint64_t magnitude;
};

enum class NumberError { kSyntax, kFraction, kRange };

// Reads `text`, which must be exactly one JSON number (no blanks, no "+", no leading zeros).
std::expected<WholeNumber, NumberError> ParseWhole(std::string_view text);

// Whether `text` is exactly one JSON number.
bool IsNumber(std::string_view text);

// A floating point value from a JSON number, or with `quoted` from a string holding one or
// naming a non-finite value ("NaN", "Infinity", "-Infinity"); nullopt when the text is neither
// or the value is out of the range of a double (of a float when `single`).
std::optional<double> ParseFloat(std::string_view text, bool quoted, bool single);

// Whether `n` lies within [min, max].
bool InRange(const WholeNumber& n, int64_t min, uint64_t max);

// `n` as a signed value; `n` must lie within [INT64_MIN, INT64_MAX].
inline int64_t Signed(const WholeNumber& n) {
  return n.negative ? static_cast<int64_t>(0 - n.magnitude) : static_cast<int64_t>(n.magnitude);
}

}  // namespace ravelin::encoding::json
