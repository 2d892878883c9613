#include "pkg/text/cut.h"

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace ravelin::text {
namespace {

bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

}  // namespace

std::string Cut(std::string_view s, size_t limit) {
  if (s.size() <= limit) return std::string(s);
  // A UTF-8 sequence is at most 4 bytes: never move a bound further than 3.
  size_t head = limit * 3 / 4;
  for (int i = 0; i < 3 && head > 0 && Continuation(s[head]); ++i) --head;
  size_t tail = s.size() - limit / 4;
  for (int i = 0; i < 3 && tail < s.size() && Continuation(s[tail]); ++i) ++tail;
  return fmt::format("{}...({} bytes cut)...{}", s.substr(0, head), tail - head, s.substr(tail));
}

}  // namespace ravelin::text
