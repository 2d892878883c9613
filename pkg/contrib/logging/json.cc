/*
 * Writes strings and logged values as JSON text, appended to the caller's string. AppendJsonValue
 * chooses by the type the value holds and hands texts, errors and the console form of durations
 * and times to AppendJsonString. That one copies the longest stretch that needs no escaping,
 * handles the one byte or character that stopped it, and goes on from there.
 */
#include "pkg/contrib/logging/json.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "pkg/log/print.h"
#include "pkg/text/quote.h"

namespace ravelin::logging {
namespace {

// Bytes written as they are: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  // 0x7f counts as plain, since JSON asks for escapes only below 0x20. Bytes from 0x80 stay false,
  // which sends them through the UTF-8 check.
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// Where char is signed, a byte from 0x80 would be a negative index without the cast.
bool Plain(char c) { return kPlain[static_cast<unsigned char>(c)]; }

// True when none of the eight bytes at `p` needs escaping: most text is plain ASCII, and
// testing a word at a time keeps the encoding of a line short.
bool PlainWord(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  uint64_t w;
  std::memcpy(&w, p, sizeof(w));
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  // A byte below 0x20 borrows and gets its high bit set: 0x0a - 0x20 gives 0xea, while 'a' gives
  // 0x41. A borrow can spoil the next byte's result, but only after a real hit, so the answer for
  // the whole word holds.
  uint64_t control = (w - kOnes * 0x20) & ~w & kHigh;
  // The XOR turns a matching byte into zero, which has_zero finds.
  uint64_t special = has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'));
  return ((w & kHigh) | control | special) == 0;
}

void AppendDouble(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "\"NaN\"";
  } else if (std::isinf(d)) {
    out += d > 0 ? "\"+Inf\"" : "\"-Inf\"";
  } else {
    fmt::format_to(std::back_inserter(out), "{}", d);
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // PlainWord reads eight bytes, so it runs only while that many remain. The byte loop then
    // finds the exact stop inside a refused word, or finishes the tail.
    size_t run = i;
    while (run + 8 <= s.size() && PlainWord(s.data() + run)) run += 8;
    while (run < s.size() && Plain(s[run])) ++run;
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      text::Rune r = text::DecodeRune(s.substr(i));
      if (r.value < 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(s.data() + i, static_cast<size_t>(r.size));
        i += static_cast<size_t>(r.size);
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
    ++i;
  }
  out += '"';
}

void AppendJsonValue(std::string& out, const log::Value& v, Form form) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          AppendJsonString(out, x);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
          fmt::format_to(std::back_inserter(out), "{}", x);
        } else if constexpr (std::is_same_v<T, double>) {
          AppendDouble(out, x);
        } else if constexpr (std::is_same_v<T, Error>) {
          AppendJsonString(out, x.Text());
        } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
          if (form == Form::kJson) {
            AppendDouble(out, std::chrono::duration<double>(x).count());
          } else {
            std::string text;
            log::AppendDuration(text, x);
            AppendJsonString(out, text);
          }
        } else if constexpr (std::is_same_v<T, std::chrono::system_clock::time_point>) {
          if (form == Form::kJson) {
            AppendDouble(out, std::chrono::duration<double>(x.time_since_epoch()).count());
          } else {
            std::string text;
            log::AppendTime(text, x);
            AppendJsonString(out, text);
          }
        } else {
          // A computed value is evaluated before it gets here; print nothing for it.
          out += "\"\"";
        }
      },
      v.storage());
}

}  // namespace ravelin::logging
