#include "pkg/encoding/json/reader.h"

#include <fmt/format.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cctype>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pkg/encoding/json/binder.h"
#include "pkg/encoding/position.h"
#include "pkg/text/quote.h"

namespace ravelin::encoding::json {
namespace {

using rapidjson::SizeType;

bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ':';
}

// Forwards tokens to `H`, remembers where the last accepted token ended so that a refusal can
// name the token that follows it, and refuses strings that decode to invalid UTF-8 (RapidJSON
// checks the raw bytes but lets an escaped lone surrogate such as \udc00 through).
template <typename H>
class Tracked : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Tracked<H>> {
 public:
  Tracked(H& h, const rapidjson::MemoryStream& in) : h_(h), in_(in) {}

  bool Null() { return Done(h_.Null()); }
  bool Bool(bool b) { return Done(h_.Bool(b)); }
  bool Int(int i) { return Done(h_.Int(i)); }
  bool Uint(unsigned u) { return Done(h_.Uint(u)); }
  bool Int64(int64_t i) { return Done(h_.Int64(i)); }
  bool Uint64(uint64_t u) { return Done(h_.Uint64(u)); }
  bool Double(double d) { return Done(h_.Double(d)); }
  bool RawNumber(const char* s, SizeType n, bool c) { return Done(h_.RawNumber(s, n, c)); }
  bool String(const char* s, SizeType n, bool c) { return Utf8(s, n) && Done(h_.String(s, n, c)); }
  bool Key(const char* s, SizeType n, bool c) { return Utf8(s, n) && Done(h_.Key(s, n, c)); }
  bool StartObject() { return Done(h_.StartObject()); }
  bool EndObject(SizeType n) { return Done(h_.EndObject(n)); }
  bool StartArray() { return Done(h_.StartArray()); }
  bool EndArray(SizeType n) { return Done(h_.EndArray(n)); }

  // Where the refused token begins: past the blanks and separators after the last token.
  size_t TokenStart(std::string_view data) const {
    size_t i = end_;
    while (i < data.size() && IsSeparator(data[i])) ++i;
    return i;
  }
  bool bad_utf8() const { return bad_utf8_; }

 private:
  bool Done(bool ok) {
    if (ok) end_ = in_.Tell();
    return ok;
  }
  bool Utf8(const char* s, SizeType n) {
    if (std::memchr(s, '\xed', n) != nullptr && !text::ValidUtf8({s, n})) {
      bad_utf8_ = true;
      return false;
    }
    return true;
  }

  H& h_;
  const rapidjson::MemoryStream& in_;
  size_t end_ = 0;
  bool bad_utf8_ = false;
};

// Builds a tree; the last of equal keys wins.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
 public:
  bool Null() { return Put(Value()); }
  bool Bool(bool b) { return Put(Value(b)); }
  bool Int(int i) { return Put(Value(int64_t{i})); }
  bool Uint(unsigned u) { return Put(Value(int64_t{u})); }
  bool Int64(int64_t i) { return Put(Value(i)); }
  bool Uint64(uint64_t u) {
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return Put(Value(static_cast<double>(u)));
    }
    return Put(Value(static_cast<int64_t>(u)));
  }
  bool Double(double d) { return Put(Value(d)); }
  bool String(const char* s, SizeType n, bool) { return Put(Value(std::string(s, n))); }
  bool Key(const char* s, SizeType n, bool) {
    key_.assign(s, n);
    return true;
  }
  bool StartObject() { return Open(Value(Map{})); }
  bool StartArray() { return Open(Value(List{})); }
  bool EndObject(SizeType) { return Close(); }
  bool EndArray(SizeType) { return Close(); }

  Value& root() { return root_; }

 private:
  Value* Insert(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value* top = open_.back();
    if (top->is<List>()) return &top->as<List>().emplace_back(std::move(v));
    Value& slot = top->as<Map>()[key_];
    slot = std::move(v);
    return &slot;
  }
  bool Put(Value v) {
    Insert(std::move(v));
    return true;
  }
  bool Open(Value v) {
    open_.push_back(Insert(std::move(v)));
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  Value root_;
  std::vector<Value*> open_;
  std::string key_;
};

std::string Lowered(const char* message) {
  std::string s(message);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

template <unsigned kFlags, typename H>
Result<void> Parse(std::string_view data, H& handler) {
  rapidjson::MemoryStream in(data.data(), data.size());
  Tracked<H> tracked(handler, in);
  rapidjson::Reader reader;
  const rapidjson::ParseResult r =
      reader.Parse<kFlags | rapidjson::kParseValidateEncodingFlag>(in, tracked);
  if (!r.IsError()) return {};
  if (r.Code() != rapidjson::kParseErrorTermination) {
    const size_t at = r.Offset();
    return Fail(fmt::format("json: {}: syntax error at {}: {}", Position(data, at), Found(data, at),
                            Lowered(rapidjson::GetParseError_En(r.Code()))));
  }
  const size_t at = tracked.TokenStart(data);
  if (tracked.bad_utf8()) {
    return Fail(fmt::format("json: {}: invalid UTF-8 in string", Position(data, at)));
  }
  if constexpr (requires { handler.error(); }) {
    return Fail(fmt::format("json: {}: {}", Position(data, at), handler.error()));
  }
  return Fail(fmt::format("json: {}: invalid token", Position(data, at)));
}

}  // namespace

Result<void> Unmarshal(std::string_view data, google::protobuf::Message* msg) {
  Binder binder(msg);
  return Parse<rapidjson::kParseNumbersAsStringsFlag>(data, binder);
}

Result<Value> UnmarshalTree(std::string_view data) {
  TreeBuilder builder;
  if (auto r = Parse<rapidjson::kParseFullPrecisionFlag>(data, builder); !r) {
    return Fail(r.error());
  }
  return std::move(builder.root());
}

}  // namespace ravelin::encoding::json
