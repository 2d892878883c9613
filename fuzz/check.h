#pragma once
// What the fuzz targets share. A broken property aborts with a report on standard error, so
// that libFuzzer records the input as a crash and the corpus replay fails on it.

#include <google/protobuf/message.h>
#include <google/protobuf/util/field_comparator.h>
#include <google/protobuf/util/message_differencer.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace ravelin::fuzz {

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void Broken(std::string_view property, std::string_view detail) {
  std::fprintf(stderr, "property broken: %.*s\n%.*s\n", static_cast<int>(property.size()),
               property.data(), static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void Require(bool holds, std::string_view property, std::string_view detail = {}) {
  if (!holds) Broken(property, detail);
}

// Requires `r` to hold a value; the report carries its error.
template <typename T>
void RequireOk(const Result<T>& r, std::string_view property) {
  if (!r) Broken(property, r.error().Text());
}

// Field by field, exactly, except that NaN equals NaN: every form writes NaN, and reads it
// back, as "NaN".
inline void RequireEqual(const google::protobuf::Message& want,
                         const google::protobuf::Message& got, std::string_view property) {
  google::protobuf::util::DefaultFieldComparator numbers;
  numbers.set_treat_nan_as_equal(true);
  google::protobuf::util::MessageDifferencer diff;
  diff.set_field_comparator(&numbers);
  std::string report;
  diff.ReportDifferencesToString(&report);
  if (!diff.Compare(want, got)) Broken(property, report);
}

}  // namespace ravelin::fuzz
