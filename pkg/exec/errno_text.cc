/*
 * Looks up the description of an errno value and lowers its first letter only.
 */
#include "pkg/exec/errno_text.h"

#include <fmt/format.h>

#include <cctype>
#include <cstring>

namespace ravelin::exec {

std::string ErrnoText(int err) {
  // strerrordesc_np, unlike strerror, ignores the locale.
  const char* desc = strerrordesc_np(err);
  if (desc == nullptr) return fmt::format("errno {}", err);
  std::string text(desc);
  // The cast matters: tolower is undefined for most negative values.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace ravelin::exec
