/*
 * Parses the trace headers of a request and hands what is valid to the inner handler through the
 * context. The parsers work on views of the header text and give nothing for a value they refuse.
 * ServerTracing calls them in turn, each accepted value being added to the context built so far,
 * and a refused one is left out while the request still goes on. BaggageFromContext and
 * TracestateFromContext read the values back with the same keys they were stored under.
 */
#include "pkg/middleware/tracing.h"

#include <algorithm>
#include <array>

#include "pkg/middleware/metadata.h"
#include "pkg/text/unescape.h"
#include "pkg/transport/transport.h"

namespace ravelin::middleware {
namespace {

const ContextKey<Baggage> kBaggageKey("middleware.baggage");
const ContextKey<std::string> kTracestateKey("middleware.tracestate");

constexpr char kServiceNameKey[] = "x-md-service-name";
constexpr size_t kMaxBaggageBytes = 8192;
constexpr size_t kMaxBaggageMembers = 180;
constexpr size_t kMaxTracestateMembers = 32;

// Upper-case digits give -1 like any other byte, which is how ReadHex comes to refuse them.
int LowerHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Takes exactly two digits for each byte, the high one first: "4b" gives 4 << 4 | 11, which is
// 0x4b. On refusal the bytes before the bad pair are already written, so out must not be used
// then.
template <size_t N>
bool ReadHex(std::string_view s, std::array<uint8_t, N>* out) {
  if (s.size() != 2 * N) return false;
  for (size_t i = 0; i < N; ++i) {
    int hi = LowerHex(s[2 * i]);
    int lo = LowerHex(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*out)[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

bool IsOws(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && IsOws(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsOws(s.back())) s.remove_suffix(1);
  return s;
}

// Splits at `sep`, keeping empty pieces.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t at = s.find(sep);
    // With no separator left, at is npos and substr takes the whole rest. So "a,,b" gives "a", ""
    // and "b", and an empty text gives one empty piece: the result always has a first element,
    // which ParseBaggageMember relies on.
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

bool IsTokenByte(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  // The empty test is needed because all_of is true for a text without bytes.
  return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenByte);
}

// baggage-octet: printable ASCII but blank, '"', ',', ';' and '\'.
bool IsBaggageOctet(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 0x21 && u <= 0x7e && c != '"' && c != ',' && c != ';' && c != '\\';
}

// Cuts the properties off at ';' before it looks for the first '=', so a later '=' belongs to the
// value: "k = a=b ;p=1" gives the key "k", the value "a=b" and the property "p=1".
std::optional<BaggageMember> ParseBaggageMember(std::string_view s) {
  std::vector<std::string_view> parts = Split(s, ';');
  std::string_view kv = parts[0];
  size_t eq = kv.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view key = TrimOws(kv.substr(0, eq));
  std::string_view value = TrimOws(kv.substr(eq + 1));
  // An empty value passes, an empty key does not. The test is on the text as sent, before
  // decoding, so a comma can be carried as %2C although a raw one is refused.
  if (!IsToken(key) || !std::all_of(value.begin(), value.end(), IsBaggageOctet)) {
    return std::nullopt;
  }
  std::string decoded;
  // Only npos counts as success here. A '+' stays a plus, as blanks are not sent that way in
  // baggage.
  if (text::Unescape(value, /*plus_is_blank=*/false, &decoded) != std::string_view::npos) {
    return std::nullopt;
  }
  BaggageMember m{std::string(key), std::move(decoded), {}};
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string_view prop = TrimOws(parts[i]);
    size_t peq = prop.find('=');
    std::string_view pkey = TrimOws(prop.substr(0, peq));
    // An empty property has no key, so the closing ';' of "k=v;" refuses the member.
    if (!IsToken(pkey)) return std::nullopt;
    if (peq != std::string_view::npos) {
      std::string_view pval = TrimOws(prop.substr(peq + 1));
      if (!std::all_of(pval.begin(), pval.end(), IsBaggageOctet)) return std::nullopt;
    }
    // Only the outer blanks are gone: "p = 1" keeps those around its '=', and escapes are not
    // decoded.
    m.properties.emplace_back(prop);
  }
  return m;
}

// Without '@' the key must start with a letter; with it, the part before may start with a digit,
// so "1a@b" passes and "1a" does not. A second '@' lands in the last part, where it is not an
// allowed byte.
bool IsTracestateKey(std::string_view key) {
  auto simple = [](std::string_view k, size_t max, bool digit_first) {
    // Must come first, as front() and begin() + 1 need at least one byte.
    if (k.empty() || k.size() > max) return false;
    char first = k.front();
    if (!((first >= 'a' && first <= 'z') || (digit_first && first >= '0' && first <= '9'))) {
      return false;
    }
    return std::all_of(k.begin() + 1, k.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '*' ||
             c == '/';
    });
  };
  size_t at = key.find('@');
  if (at == std::string_view::npos) return simple(key, 256, false);
  return simple(key.substr(0, at), 241, true) && simple(key.substr(at + 1), 14, false);
}

bool IsTracestateValue(std::string_view v) {
  if (v.empty() || v.size() > 256 || v.back() == ' ') return false;
  return std::all_of(v.begin(), v.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u <= 0x7e && c != ',' && c != '=';
  });
}

}  // namespace

std::optional<trace::SpanContext> ParseTraceparent(std::string_view v) {
  // The fields stand at fixed places: version, trace ID, parent ID and flags with three dashes
  // between them, 2 + 1 + 32 + 1 + 16 + 1 + 2 = 55 bytes.
  constexpr size_t kLen = 55;
  // The length is tested first because it makes the three indexes valid.
  if (v.size() < kLen || v[2] != '-' || v[35] != '-' || v[52] != '-') return std::nullopt;
  std::array<uint8_t, 1> version{};
  std::array<uint8_t, 1> flags{};
  if (!ReadHex(v.substr(0, 2), &version) || version[0] == 0xff) return std::nullopt;
  if (version[0] == 0 ? v.size() != kLen : (v.size() > kLen && v[kLen] != '-')) {
    return std::nullopt;
  }
  trace::SpanContext sc;
  // The flags only have to be hex digits; their value is not kept.
  if (!ReadHex(v.substr(3, 32), &sc.trace_id) || !ReadHex(v.substr(36, 16), &sc.span_id) ||
      !ReadHex(v.substr(53, 2), &flags)) {
    return std::nullopt;
  }
  if (!sc.HasTraceID() || !sc.HasSpanID()) return std::nullopt;
  return sc;
}

std::optional<std::string> ParseTracestate(std::string_view value) {
  std::string out;
  size_t members = 0;
  for (std::string_view m : Split(value, ',')) {
    m = TrimOws(m);
    // Skipped before the count, so "a=1,,b=2" uses two places of the 32 and comes out as
    // "a=1,b=2".
    if (m.empty()) continue;
    size_t eq = m.find('=');
    if (eq == std::string_view::npos || !IsTracestateKey(m.substr(0, eq)) ||
        !IsTracestateValue(m.substr(eq + 1)) || ++members > kMaxTracestateMembers) {
      return std::nullopt;
    }
    if (!out.empty()) out += ',';
    out += m;
  }
  // A value of nothing but blanks and commas ends as an empty string, not as nothing, which is why
  // ServerTracing also tests for empty before storing it.
  return out;
}

std::optional<Baggage> ParseBaggage(std::string_view value) {
  if (value.size() > kMaxBaggageBytes) return std::nullopt;
  Baggage out;
  // A blank value is an empty list. Without this line Split would give one empty member, and the
  // value would be refused.
  if (TrimOws(value).empty()) return out;
  for (std::string_view m : Split(value, ',')) {
    auto member = ParseBaggageMember(TrimOws(m));
    // The count is tested before the push, so 180 members fit and one more refuses the field. An
    // empty member, as in "a=1,,b=2", refuses it too, unlike in ParseTracestate.
    if (!member || out.size() == kMaxBaggageMembers) return std::nullopt;
    out.push_back(std::move(*member));
  }
  return out;
}

const Baggage* BaggageFromContext(const Context& ctx) { return ctx.Value(kBaggageKey); }
const std::string* TracestateFromContext(const Context& ctx) { return ctx.Value(kTracestateKey); }

Middleware ServerTracing() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](const Context& in, const google::protobuf::Message& req,
                                    google::protobuf::Message* reply) -> Result<void> {
      const transport::Transporter* tr = transport::FromServerContext(in);
      if (tr == nullptr) return next(in, req, reply);
      const transport::Header& h = tr->request_header();
      Context ctx = in;
      if (std::vector<std::string> names = h.Values(kServiceNameKey); !names.empty()) {
        const Metadata* md = MetadataFromContext(ctx);
        // Metadata that already has the key wins over the header. Otherwise the values go into a
        // copy of the map, since the one in the context is const.
        if (md == nullptr || !md->contains(kServiceNameKey)) {
          Metadata copy = md ? *md : Metadata();
          copy[kServiceNameKey] = std::move(names);
          ctx = WithMetadata(ctx, std::move(copy));
        }
      }
      if (std::string_view b = h.Get("baggage"); !b.empty()) {
        if (auto baggage = ParseBaggage(b)) ctx = WithValue(ctx, kBaggageKey, std::move(*baggage));
      }
      if (auto span = ParseTraceparent(h.Get("traceparent"))) {
        ctx = trace::ContextWithSpan(ctx, *span);
        // Read only under an accepted traceparent, so a tracestate is never stored by this step
        // without the ids it belongs to.
        if (auto state = ParseTracestate(h.Get("tracestate")); state && !state->empty()) {
          ctx = WithValue(ctx, kTracestateKey, std::move(*state));
        }
      }
      return next(ctx, req, reply);
    };
  };
}

}  // namespace ravelin::middleware
