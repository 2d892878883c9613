#pragma once
// The JSON tokenizer behind every reader of this package: one set of syntax rules and one
// set of error texts, whichever handler takes the tokens.
//
// A handler has Null(), Bool(bool), RawNumber(text), String(text), Key(text), StartObject(),
// EndObject(), StartArray() and EndArray(), each returning false to refuse the token, and
// error(), the reason for the last refusal. A handler may also have Mark(offset), told where
// each token begins before it is given, and WantsType() and TypeAhead(url): after an object
// opens for which WantsType(), it is given the string of the object's own "@type" member
// when it has one, wherever that member stands (an Any's type, which its other members need).

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/encoding/position.h"
#include "pkg/errors/error.h"
#include "pkg/text/quote.h"

namespace ravelin::encoding::json {
namespace internal {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes that a string holds as they are: printable ASCII but the quotation mark and the
// backslash.
inline constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// The bytes of `w` (eight bytes of text, the first in the lowest bits) that are not plain:
// quotation marks, backslashes, control characters and bytes of multi-byte sequences, each
// marked by its top bit. The lowest mark is exact: a borrow of the byte tests only marks
// bytes above one that is marked anyway.
inline uint64_t NotPlain(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  auto below = [](uint64_t x, uint64_t n) { return (x - kOnes * n) & ~x & kHighs; };
  return below(w ^ (kOnes * '"'), 1) | below(w ^ (kOnes * '\\'), 1) | below(w, 0x20) | (w & kHighs);
}

inline void AppendUtf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3f));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// Finds the string value of the "@type" member of the object a document begins with, and
// stops there or at the object's end.
struct TypeFinder {
  bool Null() { return Value(); }
  bool Bool(bool) { return Value(); }
  bool RawNumber(std::string_view) { return Value(); }
  bool String(std::string_view s) {
    if (!type_next) return true;
    found = true;
    url.assign(s);
    at = offset;
    return false;
  }
  bool Key(std::string_view key) {
    type_next = depth == 1 && key == "@type";
    return true;
  }
  bool StartObject() { return Open(); }
  bool StartArray() { return Open(); }
  bool EndObject() { return --depth > 0; }
  bool EndArray() { return --depth > 0; }
  void Mark(size_t at_offset) { offset = at_offset; }
  std::string error() const { return {}; }

  bool Value() const { return !type_next; }
  bool Open() {
    ++depth;
    return !type_next;
  }

  int depth = 0;
  bool type_next = false;  // the next value is that of "@type"
  bool found = false;
  std::string url;
  size_t at = 0;  // where the value begins
  size_t offset = 0;
};

}  // namespace internal

// A strict JSON tokenizer (RFC 8259) that hands tokens to `H` as it reads them: numbers as
// their text, strings unescaped. It keeps the open containers on a heap stack, so nesting
// costs no recursion, and it converts no number, so no number is out of its range.
template <typename H>
class Tokenizer {
 public:
  Tokenizer(std::string_view data, H& handler) : d_(data), h_(handler) {}

  Result<void> Run() {
    Blanks();
    if (i_ == d_.size()) return Syntax("the document is empty");
    enum class Expect { kValue, kFirstKey, kKey, kFirstItem, kNext };
    Expect expect = Expect::kValue;
    while (true) {
      Blanks();
      if (done_) {
        if (i_ < d_.size()) return Syntax("the document root must not be followed by other values");
        return {};
      }
      switch (expect) {
        case Expect::kFirstKey:
          if (Peek('}')) {
            if (auto r = Close(); !r) return r;
            expect = Expect::kNext;
            continue;
          }
          [[fallthrough]];
        case Expect::kKey:
          if (!Peek('"')) return Syntax("missing a name for object member");
          if (auto r = String(true); !r) return r;
          Blanks();
          if (!Peek(':')) return Syntax("missing a colon after a name of object member");
          ++i_;
          expect = Expect::kValue;
          continue;
        case Expect::kFirstItem:
          if (Peek(']')) {
            if (auto r = Close(); !r) return r;
            expect = Expect::kNext;
            continue;
          }
          [[fallthrough]];
        case Expect::kValue:
          if (Peek('{') || Peek('[')) {
            const bool object = Peek('{');
            start_ = i_++;
            Mark();
            if (!(object ? h_.StartObject() : h_.StartArray())) return Refused();
            if (object) {
              if (auto r = TypeAhead(); !r) return r;
            }
            open_.push_back(object ? '}' : ']');
            expect = object ? Expect::kFirstKey : Expect::kFirstItem;
            continue;
          }
          if (auto r = Scalar(); !r) return r;
          expect = Expect::kNext;
          done_ = open_.empty();
          continue;
        case Expect::kNext:
          if (Peek(',')) {
            ++i_;
            expect = open_.back() == '}' ? Expect::kKey : Expect::kValue;
          } else if (Peek(open_.back())) {
            if (auto r = Close(); !r) return r;
          } else {
            return Syntax(open_.back() == '}' ? "missing a comma or '}' after an object member"
                                              : "missing a comma or ']' after an array element");
          }
          continue;
      }
    }
  }

 private:
  bool Peek(char c) const { return i_ < d_.size() && d_[i_] == c; }
  void Blanks() {
    while (i_ < d_.size() && internal::IsBlank(d_[i_])) ++i_;
  }

  Result<void> Close() {
    start_ = i_++;
    Mark();
    const bool object = open_.back() == '}';
    open_.pop_back();
    if (!(object ? h_.EndObject() : h_.EndArray())) return Refused();
    done_ = open_.empty();
    return {};
  }

  Result<void> Scalar() {
    start_ = i_;
    if (i_ == d_.size()) return Syntax("invalid value");
    const char c = d_[i_];
    if (c == '"') return String(false);
    if (c == '-' || internal::IsDigit(c)) return Number();
    for (std::string_view word : {"true", "false", "null"}) {
      if (d_.substr(i_).starts_with(word)) {
        i_ += word.size();
        Mark();
        const bool ok = word == "null" ? h_.Null() : h_.Bool(word == "true");
        return ok ? Result<void>() : Refused();
      }
    }
    return Syntax("invalid value");
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?
  Result<void> Number() {
    if (Peek('-')) ++i_;
    if (Peek('0')) {
      ++i_;
    } else if (i_ < d_.size() && internal::IsDigit(d_[i_])) {
      Digits();
    } else {
      return Syntax("invalid value");
    }
    if (Peek('.')) {
      ++i_;
      if (!Digits()) return Syntax("missing fraction part in number");
    }
    if (Peek('e') || Peek('E')) {
      ++i_;
      if (Peek('+') || Peek('-')) ++i_;
      if (!Digits()) return Syntax("missing exponent in number");
    }
    Mark();
    if (!h_.RawNumber(d_.substr(start_, i_ - start_))) return Refused();
    return {};
  }
  bool Digits() {
    const size_t from = i_;
    while (i_ < d_.size() && internal::IsDigit(d_[i_])) ++i_;
    return i_ > from;
  }

  // Most strings hold plain bytes alone: they are found by a scan with the index in a local,
  // given as a view of the document, and only a string with an escape, a multi-byte sequence
  // or a fault is read again by Unescaped.
  Result<void> String(bool key) {
    const size_t from = i_ + 1;
    const size_t end = PlainRun(from);
    if (end == d_.size() || d_[end] != '"') return Unescaped(key);
    start_ = i_;
    i_ = end + 1;
    Mark();
    const std::string_view s = d_.substr(from, end - from);
    if (!(key ? h_.Key(s) : h_.String(s))) return Refused();
    return {};
  }

  // Where the plain bytes from `i` end: eight bytes at a time up to the first that is not
  // plain, the last few one by one.
  size_t PlainRun(size_t i) const {
    const size_t size = d_.size();
    const char* data = d_.data();
    for (uint64_t w; i + sizeof w <= size; i += sizeof w) {
      std::memcpy(&w, data + i, sizeof w);
      if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
      if (const uint64_t marks = internal::NotPlain(w); marks != 0) {
        return i + static_cast<size_t>(std::countr_zero(marks) / 8);
      }
    }
    while (i < size && internal::kPlain[static_cast<unsigned char>(data[i])]) ++i;
    return i;
  }

  // A string with escapes or multi-byte sequences, or a fault, read up to each of them in
  // turn.
  Result<void> Unescaped(bool key) {
    start_ = i_++;
    const size_t from = i_;
    bool escaped = false;
    buf_.clear();
    while (true) {
      const size_t run = i_;
      i_ = PlainRun(i_);
      if (escaped) buf_.append(d_.substr(run, i_ - run));
      if (i_ == d_.size()) return Syntax("missing a closing quotation mark in string");
      const auto c = static_cast<unsigned char>(d_[i_]);
      if (c == '"') break;
      if (c < 0x20) return Syntax("unescaped control character in string");
      if (c >= 0x80) {
        const text::Rune r = text::DecodeRune(d_.substr(i_));
        if (r.value < 0) return Syntax("invalid encoding in string");
        if (escaped) buf_.append(d_.substr(i_, r.size));
        i_ += r.size;
        continue;
      }
      if (!escaped) buf_.assign(d_.substr(from, i_ - from));
      escaped = true;
      if (auto r = Escape(); !r) return r;
    }
    const std::string_view s = escaped ? std::string_view(buf_) : d_.substr(from, i_ - from);
    ++i_;
    Mark();
    if (!(key ? h_.Key(s) : h_.String(s))) return Refused();
    return {};
  }

  // One escape at the backslash under i_, appended to buf_.
  Result<void> Escape() {
    const size_t at = i_++;
    if (i_ == d_.size()) return Syntax("missing a closing quotation mark in string");
    const char c = d_[i_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        buf_ += c;
        return {};
      case 'b':
        buf_ += '\b';
        return {};
      case 'f':
        buf_ += '\f';
        return {};
      case 'n':
        buf_ += '\n';
        return {};
      case 'r':
        buf_ += '\r';
        return {};
      case 't':
        buf_ += '\t';
        return {};
      case 'u':
        break;
      default:
        i_ = at;
        return Syntax("invalid escape character in string");
    }
    auto unit = Hex4();
    if (!unit) return Fail(unit.error());
    uint32_t cp = *unit;
    if (cp >= 0xdc00 && cp <= 0xdfff) {
      return Fail(fmt::format("json: {}: invalid UTF-8 in string", Position(d_, start_)));
    }
    if (cp >= 0xd800 && cp <= 0xdbff) {
      if (!d_.substr(i_).starts_with("\\u")) {
        i_ = at;
        return Syntax("the surrogate pair in string is invalid");
      }
      i_ += 2;
      auto low = Hex4();
      if (!low) return Fail(low.error());
      if (*low < 0xdc00 || *low > 0xdfff) {
        i_ = at;
        return Syntax("the surrogate pair in string is invalid");
      }
      cp = 0x10000 + ((cp - 0xd800) << 10) + (*low - 0xdc00);
    }
    internal::AppendUtf8(cp, buf_);
    return {};
  }
  Result<uint32_t> Hex4() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k, ++i_) {
      const int h = i_ < d_.size() ? internal::HexDigit(d_[i_]) : -1;
      if (h < 0) return Fail(Syntax("incorrect hex digit after \\u escape in string").error());
      v = v << 4 | static_cast<uint32_t>(h);
    }
    return v;
  }

  std::unexpected<Error> Syntax(std::string_view what) const {
    return Fail(
        fmt::format("json: {}: syntax error at {}: {}", Position(d_, i_), Found(d_, i_), what));
  }
  void Mark() {
    if constexpr (requires { h_.Mark(start_); }) h_.Mark(start_);
  }

  // Reads ahead through the object that opened at start_ for its "@type" member, once the
  // handler asks; a refusal names the member's value. An object without one, or whose text
  // breaks before it, gives nothing: reading on finds what is wrong.
  Result<void> TypeAhead() {
    if constexpr (requires { h_.WantsType(); }) {
      if (!h_.WantsType()) return {};
      internal::TypeFinder finder;
      const std::string_view rest = d_.substr(start_);
      (void)Tokenizer<internal::TypeFinder>(rest, finder).Run();
      if (!finder.found) return {};
      if (!h_.TypeAhead(finder.url)) {
        return Fail(fmt::format("json: {}: {}", Position(d_, start_ + finder.at), h_.error()));
      }
    }
    return {};
  }

  // The handler refused the token that begins at start_.
  std::unexpected<Error> Refused() const {
    return Fail(fmt::format("json: {}: {}", Position(d_, start_), h_.error()));
  }

  std::string_view d_;
  H& h_;
  size_t i_ = 0;
  size_t start_ = 0;        // where the token being read begins
  bool done_ = false;       // the root value has ended
  std::vector<char> open_;  // the closing character of each open container
  std::string buf_;         // a string with escapes, unescaped
};

}  // namespace ravelin::encoding::json
