#pragma once
// The two line forms of an entry.

#include <span>
#include <string>
#include <string_view>

#include "pkg/contrib/logging/json.h"
#include "pkg/log/log.h"

namespace ravelin::logging {

struct Field {
  std::string_view key;
  const log::Value* value;
};

struct Entry {
  log::Level level;
  std::string_view message;
  std::span<const Field> fields;
  // Empty when the entry carries none.
  std::string_view stack;
};

// Console: level name, tab, message, and when there are fields a tab and the fields as one
// JSON object with ", " and ": "; a stack trace follows on the next lines.
// JSON: {"level":..,"msg":..,fields..,"stacktrace":..} without blanks.
// Both end with a line feed.
void AppendLine(std::string& out, const Entry& entry, Form form);

}  // namespace ravelin::logging
