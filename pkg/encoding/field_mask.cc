/*
 * Translates between one comma-separated camelCase string and the repeated snake_case paths in
 * field 1. Parsing appends each path as soon as it is converted, so when a later one is refused,
 * the earlier ones are already in the message.
 */
#include "pkg/encoding/field_mask.h"

#include <fmt/format.h>

#include "pkg/text/quote.h"

namespace ravelin::encoding {
namespace {

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

Error Invalid(std::string_view path) {
  return Error(fmt::format("invalid field mask path {}", text::Quote(path)));
}

}  // namespace

Result<void> ParseFieldMask(std::string_view text, google::protobuf::Message* msg) {
  if (text.empty()) return {};
  const auto* paths = msg->GetDescriptor()->FindFieldByNumber(1);
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view path = text.substr(0, comma);
    // Also catches a trailing comma: after "a," the remaining text is empty, and so is its path.
    if (path.empty()) return Fail(Invalid(path));
    std::string snake;
    snake.reserve(path.size() + 4);
    for (char c : path) {
      if (c == '_') return Fail(Invalid(path));
      if (IsUpper(c)) {
        snake += '_';
        snake += static_cast<char>(c - 'A' + 'a');
      } else {
        snake += c;
      }
    }
    msg->GetReflection()->AddString(msg, paths, std::move(snake));
    if (comma == std::string_view::npos) return {};
    text.remove_prefix(comma + 1);
  }
}

Result<std::string> FormatFieldMask(const google::protobuf::Message& msg) {
  const auto* paths = msg.GetDescriptor()->FindFieldByNumber(1);
  const auto* r = msg.GetReflection();
  std::string out;
  for (int i = 0, n = r->FieldSize(msg, paths); i < n; ++i) {
    // The reference below may point into this string, so it has to live as long as `path`.
    std::string scratch;
    const std::string& path = r->GetRepeatedStringReference(msg, paths, i, &scratch);
    if (path.empty()) return Fail(Invalid(path));
    if (i > 0) out += ',';
    for (size_t k = 0; k < path.size(); ++k) {
      const char c = path[k];
      if (c == ',' || IsUpper(c)) return Fail(Invalid(path));
      if (c != '_') {
        out += c;
        continue;
      }
      // The end test comes first, so the next character is read only if there is one.
      if (k + 1 == path.size() || !IsLower(path[k + 1])) return Fail(Invalid(path));
      // Steps past the underscore and takes the letter after it: "zip_code" becomes "zipCode".
      out += static_cast<char>(path[++k] - 'a' + 'A');
    }
  }
  return out;
}

}  // namespace ravelin::encoding
