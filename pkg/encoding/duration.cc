/*
 * Converts between a Duration message and its decimal text, reaching seconds (field 1) and
 * nanoseconds (field 2) through reflection. Parsing stores only after the whole text has passed,
 * so a refused text leaves the message unchanged. Both directions keep to the same range and give
 * the two parts the same sign.
 */
#include "pkg/encoding/duration.h"

#include <fmt/format.h>

#include <string_view>

#include "pkg/text/quote.h"

namespace ravelin::encoding {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::Message;

constexpr int64_t kMaxSeconds = 315576000000;
constexpr int32_t kNanosPerSecond = 1000000000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

Error Invalid(std::string_view text) {
  return Error(fmt::format("invalid duration {}", text::Quote(text)));
}

void Store(Message* msg, int64_t seconds, int32_t nanos) {
  const Descriptor* d = msg->GetDescriptor();
  msg->GetReflection()->SetInt64(msg, d->FindFieldByNumber(1), seconds);
  msg->GetReflection()->SetInt32(msg, d->FindFieldByNumber(2), nanos);
}

}  // namespace

// Asked for every message a reader opens: a view compares the lengths before any byte.
bool IsDuration(const Descriptor* desc) {
  return std::string_view(desc->full_name()) == "google.protobuf.Duration";
}

bool IsPlainMessage(const google::protobuf::FieldDescriptor* field) {
  return field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE &&
         !IsDuration(field->message_type());
}

Result<void> ParseDuration(std::string_view text, Message* msg) {
  size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  const size_t int_start = i;
  int64_t seconds = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    seconds = seconds * 10 + (text[i] - '0');
    // Checked after each digit, so the product above stays far below the int64_t limit however
    // many digits follow.
    if (seconds > kMaxSeconds) return Fail(Invalid(text));
  }
  if (i == int_start) return Fail(Invalid(text));
  int32_t nanos = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    const size_t frac_start = i;
    int32_t scale = kNanosPerSecond;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      // Each digit is worth a tenth of the one before: in "1.05s" the 5 adds 5 * 10000000. A tenth
      // digit brings the scale to 0 and is refused, even if it is a zero.
      scale /= 10;
      if (scale == 0) return Fail(Invalid(text));
      nanos += (text[i] - '0') * scale;
    }
    if (i == frac_start) return Fail(Invalid(text));
  }
  // Exactly one character must remain, so "2", "2ms" and "2s " all fail; the length test also
  // guards the read of text[i].
  if (i + 1 != text.size() || text[i] != 's') return Fail(Invalid(text));
  // "-1.5s" is stored as -1 and -500000000; in "-0.5s" only the nanoseconds can carry the sign.
  Store(msg, negative ? -seconds : seconds, negative ? -nanos : nanos);
  return {};
}

Result<std::string> FormatDuration(const Message& msg) {
  const Descriptor* d = msg.GetDescriptor();
  const int64_t seconds = msg.GetReflection()->GetInt64(msg, d->FindFieldByNumber(1));
  const int32_t nanos = msg.GetReflection()->GetInt32(msg, d->FindFieldByNumber(2));
  if (seconds < -kMaxSeconds || seconds > kMaxSeconds || nanos <= -kNanosPerSecond ||
      nanos >= kNanosPerSecond || (seconds > 0 && nanos < 0) || (seconds < 0 && nanos > 0)) {
    return Fail(fmt::format("invalid duration: {} seconds and {} nanoseconds", seconds, nanos));
  }
  const bool negative = seconds < 0 || nanos < 0;
  const uint64_t abs_seconds = seconds < 0 ? -static_cast<uint64_t>(seconds) : seconds;
  const int32_t abs_nanos = nanos < 0 ? -nanos : nanos;
  std::string out = fmt::format("{}{}", negative ? "-" : "", abs_seconds);
  if (abs_nanos != 0) {
    // The shortest of the three widths that loses nothing: 500000000 gives ".500", 1500000 gives
    // ".001500" and 1500 gives ".000001500".
    if (abs_nanos % 1000000 == 0) {
      out += fmt::format(".{:03}", abs_nanos / 1000000);
    } else if (abs_nanos % 1000 == 0) {
      out += fmt::format(".{:06}", abs_nanos / 1000);
    } else {
      out += fmt::format(".{:09}", abs_nanos);
    }
  }
  out += 's';
  return out;
}

}  // namespace ravelin::encoding
