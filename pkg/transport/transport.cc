/*
 * Implements the header sets, carries the transport record in the request context and turns gRPC
 * peer URIs into plain addresses. A Header is a list of fields searched from the front without
 * regard to case; its key form decides only how a new key is written. NewServerContext stores the
 * record under one private key, from which FromServerContext, and PeerOf through it, read it back.
 */
#include "pkg/transport/transport.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/text/fold.h"
#include "pkg/text/token.h"
#include "pkg/transport/listener.h"

namespace ravelin::transport {
namespace {

const ContextKey<std::shared_ptr<Transporter>> kTransporterKey("transport.server");

// Changes ASCII letters only, whatever the locale, unlike std::tolower.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string StoredKey(Header::KeyForm form, std::string_view key) {
  if (form == Header::KeyForm::kCanonical) return CanonicalHeaderKey(key);
  std::string out(key);
  std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

}  // namespace

std::string_view KindName(Kind kind) { return kind == Kind::kHTTP ? "http" : "grpc"; }

// "x-REQUEST-id" becomes "X-Request-Id": `upper` holds at the start and after each hyphen. One
// byte that is not a token byte leaves the whole key as given, case included.
std::string CanonicalHeaderKey(std::string_view key) {
  if (!std::all_of(key.begin(), key.end(), text::TokenByte)) {
    return std::string(key);
  }
  std::string out(key);
  bool upper = true;
  for (char& c : out) {
    c = upper ? Upper(c) : Lower(c);
    upper = c == '-';
  }
  return out;
}

const Header::Field* Header::Find(std::string_view key) const {
  for (const Field& f : fields_) {
    if (text::EqualFold(f.key, key)) return &f;
  }
  return nullptr;
}

Header::Field* Header::Find(std::string_view key) {
  return const_cast<Field*>(std::as_const(*this).Find(key));
}

// The view points into the stored value, so it must not be used after that field is changed or
// removed. A missing key and an empty first value look the same.
std::string_view Header::Get(std::string_view key) const {
  const Field* f = Find(key);
  return f == nullptr || f->values.empty() ? std::string_view() : std::string_view(f->values[0]);
}

std::vector<std::string> Header::Values(std::string_view key) const {
  const Field* f = Find(key);
  return f == nullptr ? std::vector<std::string>() : f->values;
}

// An existing field keeps its place and its key as first written; only its values change.
void Header::Set(std::string_view key, std::string value) {
  if (Field* f = Find(key)) {
    f->values.clear();
    f->values.push_back(std::move(value));
    return;
  }
  Append(key, std::move(value));
}

void Header::Add(std::string_view key, std::string value) {
  if (Field* f = Find(key)) {
    f->values.push_back(std::move(value));
    return;
  }
  Append(key, std::move(value));
}

// Callers try Find first: it stops at the first match, so a second field with the same key would
// stay hidden from Get and Values.
void Header::Append(std::string_view key, std::string value) {
  fields_.emplace_back(StoredKey(form_, key), std::move(value));
}

void Header::Del(std::string_view key) {
  std::erase_if(fields_, [&](const Field& f) { return text::EqualFold(f.key, key); });
}

std::vector<std::string> Header::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(fields_.size());
  for (const Field& f : fields_) keys.push_back(f.key);
  return keys;
}

Context NewServerContext(const Context& ctx, std::shared_ptr<Transporter> tr) {
  return WithValue(ctx, kTransporterKey, std::move(tr));
}

// The pointer shares no ownership: it is good only while something, such as the context, holds the
// record. A null record in the context also gives nullptr.
Transporter* FromServerContext(const Context& ctx) {
  const auto* tr = ctx.Value(kTransporterKey);
  return tr == nullptr ? nullptr : tr->get();
}

std::string_view PeerOf(const Context& ctx) {
  const Transporter* tr = FromServerContext(ctx);
  return tr == nullptr ? std::string_view() : tr->peer();
}

std::string GrpcPeerAddress(std::string_view uri) {
  // A connection that the server accepted itself and handed to grpc++.
  if (uri.starts_with("fd:")) {
    int fd = -1;
    const std::string_view digits = uri.substr(3);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    // The whole rest must be a number: "fd:12" asks descriptor 12 for its peer, while "fd:" or
    // "fd:12x" is returned unchanged, as is a descriptor with no known peer.
    if (ec == std::errc() && end == digits.data() + digits.size()) {
      if (std::string peer = PeerAddress(fd); !peer.empty()) return peer;
    }
    return std::string(uri);
  }
  for (const std::string_view scheme : {"ipv4:", "ipv6:"}) {
    if (!uri.starts_with(scheme)) continue;
    std::string out(uri.substr(scheme.size()));
    for (const auto& [encoded, plain] : {std::pair{"%5B", "["}, std::pair{"%5D", "]"}}) {
      // Each encoded bracket is three characters long, hence the 3. "ipv6:%5B2001:db8::7%5D:40312"
      // becomes "[2001:db8::7]:40312"; an address with plain brackets, or none, passes as it is.
      if (const size_t at = out.find(encoded); at != std::string::npos) out.replace(at, 3, plain);
    }
    return out;
  }
  return std::string(uri);
}

}  // namespace ravelin::transport
