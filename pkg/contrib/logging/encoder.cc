/*
 * Appends one encoded entry to the caller's string, which is neither cleared nor kept here.
 * AppendLine picks the form; both forms write their fields through AppendMember, so keys and
 * values are escaped by the same code and differ only in blanks and in how durations and times
 * look.
 */
#include "pkg/contrib/logging/encoder.h"

namespace ravelin::logging {
namespace {

std::string_view ConsoleName(log::Level level) {
  switch (level) {
    case log::Level::kDebug:
      return "DEBUG";
    case log::Level::kInfo:
      return "INFO";
    case log::Level::kWarn:
      return "WARN";
    case log::Level::kError:
      return "ERROR";
    case log::Level::kFatal:
      return "FATAL";
  }
  return "UNKNOWN";
}

void AppendMember(std::string& out, std::string_view key, const log::Value& value, Form form) {
  AppendJsonString(out, key);
  out += form == Form::kConsole ? ": " : ":";
  AppendJsonValue(out, value, form);
}

void AppendConsole(std::string& out, const Entry& entry) {
  out += ConsoleName(entry.level);
  out += '\t';
  out += entry.message;
  // Without fields the line ends after the message, with no second tab or braces.
  if (!entry.fields.empty()) {
    out += "\t{";
    for (size_t i = 0; i < entry.fields.size(); ++i) {
      if (i > 0) out += ", ";
      AppendMember(out, entry.fields[i].key, *entry.fields[i].value, Form::kConsole);
    }
    out += '}';
  }
  if (!entry.stack.empty()) {
    out += '\n';
    out += entry.stack;
  }
  out += '\n';
}

void AppendJson(std::string& out, const Entry& entry) {
  out += "{\"level\":\"";
  out += log::LevelName(entry.level);
  out += "\",\"msg\":";
  AppendJsonString(out, entry.message);
  // "level" and "msg" are already written, so a field can put its comma first unchecked.
  for (const Field& f : entry.fields) {
    out += ',';
    AppendMember(out, f.key, *f.value, Form::kJson);
  }
  if (!entry.stack.empty()) {
    out += ",\"stacktrace\":";
    AppendJsonString(out, entry.stack);
  }
  out += "}\n";
}

}  // namespace

void AppendLine(std::string& out, const Entry& entry, Form form) {
  if (form == Form::kConsole) {
    AppendConsole(out, entry);
  } else {
    AppendJson(out, entry);
  }
}

}  // namespace ravelin::logging
