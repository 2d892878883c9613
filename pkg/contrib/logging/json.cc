#include "pkg/contrib/logging/json.h"

#include <cmath>

#include "pkg/log/print.h"
#include "pkg/text/quote.h"

namespace ravelin::logging {
namespace {

bool Plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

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
    size_t run = i;
    while (run < s.size() && Plain(static_cast<unsigned char>(s[run]))) ++run;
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
