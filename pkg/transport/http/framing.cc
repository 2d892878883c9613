#include "pkg/transport/http/framing.h"

#include <string_view>

#include "pkg/text/fold.h"

namespace ravelin::transport::http {
namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

bool Alpha(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// RFC 9110 tchar.
bool TokenByte(char c) {
  return Digit(c) || Alpha(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

void SkipBlanks(std::string_view s, size_t* i) {
  while (*i < s.size() && (s[*i] == ' ' || s[*i] == '\t')) ++*i;
}

// The token at `*i`, moving past it; empty when there is none.
std::string_view Token(std::string_view s, size_t* i) {
  const size_t from = *i;
  while (*i < s.size() && TokenByte(s[*i])) ++*i;
  return s.substr(from, *i - from);
}

}  // namespace

void TransferCodings::Add(std::string_view value) {
  present_ = true;
  size_t i = 0;
  for (;;) {
    SkipBlanks(value, &i);
    if (i == value.size()) return;
    // Empty list elements are allowed and mean nothing (RFC 9110 §5.6.1).
    if (value[i] == ',') {
      ++i;
      continue;
    }
    const std::string_view coding = Token(value, &i);
    SkipBlanks(value, &i);
    // A coding's parameters are malformed too: Beast reads a list of bare tokens and stops
    // at the first parameter, so the codings it frames by could differ from these. chunked
    // has none.
    if (coding.empty() || (i < value.size() && value[i] != ',')) {
      malformed_ = true;
      return;
    }
    // Nothing may follow chunked: a coding after it would leave the body's end unknown.
    if (chunked_) malformed_ = true;
    if (text::EqualFold(coding, "chunked")) {
      chunked_ = true;
    } else {
      unknown_ = true;
    }
  }
}

TransferCodings::Verdict TransferCodings::verdict() const {
  if (!present_) return Verdict::kNone;
  if (malformed_ || !chunked_) return Verdict::kMalformed;
  return unknown_ ? Verdict::kNotImplemented : Verdict::kChunked;
}

}  // namespace ravelin::transport::http
