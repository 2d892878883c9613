/*
 * Gives levels and log values their text. ToString chooses the form by the type the variant holds,
 * and durations and times go through the shared printing functions.
 */
#include <string>

#include "pkg/log/log.h"
#include "pkg/log/print.h"

namespace ravelin::log {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "debug";
    case Level::kInfo:
      return "info";
    case Level::kWarn:
      return "warn";
    case Level::kError:
      return "error";
    case Level::kFatal:
      return "fatal";
  }
  // Reached only when the value is none of the named levels, for example after a cast from an
  // integer.
  return "unknown";
}

std::string Value::ToString() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, Error>) {
          return v.Text();
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t> ||
                             std::is_same_v<T, double>) {
          // For a double this is the shortest decimal that reads back as the same number, so 3.5
          // prints as "3.5".
          return fmt::format("{}", v);
        } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
          std::string out;
          AppendDuration(out, v);
          return out;
        } else if constexpr (std::is_same_v<T, std::chrono::system_clock::time_point>) {
          std::string out;
          AppendTime(out, v);
          return out;
        } else {
          // A type without a branch above prints as empty text, so a type added to the variant
          // compiles without a branch but loses its value here.
          return std::string();
        }
      },
      v_);
}

}  // namespace ravelin::log
