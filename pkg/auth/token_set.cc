/*
 * Parses the token file's text into digests and names, and looks presented tokens up by digest.
 * Parse trims each line, checks its syntax and hashes it, so the set keeps no token text. Find
 * hashes what it is given, without trimming, and compares that with the stored digests.
 */
#include "pkg/auth/token_set.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>

namespace ravelin::auth {
namespace {

constexpr size_t kNameDigits = 12;

// The carriage return counts as a blank, so files with CRLF line ends parse too.
std::string_view TrimBlanks(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r";
  size_t begin = s.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(kBlanks) - begin + 1);
}

}  // namespace

std::string TokenName(std::string_view token) {
  std::optional<Digest> d = digest::Sha256(token);
  // Hex takes bytes, two digits each: 6 bytes give the 12 digits. A failed digest gives an empty
  // name.
  return d ? digest::Hex(*d, kNameDigits / 2) : std::string();
}

bool IsBearerToken(std::string_view token) {
  size_t body = token.find_first_not_of(
      "-._~+/abcdefghijklmnopqrstuvwxyz"
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  // An offset of 0 means that padding or a foreign character comes first. For "abc==" it is 3 and
  // the rest is all "="; for "a=b" the rest is "=b", which fails.
  if (body == 0 || token.empty()) return false;
  if (body == std::string_view::npos) return true;
  std::string_view padding = token.substr(body);
  return std::all_of(padding.begin(), padding.end(), [](char c) { return c == '='; });
}

Result<TokenSet> TokenSet::Parse(std::string_view content) {
  TokenSet set;
  int line_no = 0;
  while (!content.empty()) {
    ++line_no;
    size_t end = content.find('\n');
    std::string_view line = TrimBlanks(content.substr(0, end));
    // The last line may lack its newline; then everything left is consumed, which ends the loop.
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (!IsBearerToken(line)) {
      return Fail(fmt::format(
          "line {}: not a bearer token (letters, digits and -._~+/ only, then = padding)",
          line_no));
    }
    std::optional<Digest> d = digest::Sha256(line);
    if (!d) return Fail(fmt::format("line {}: its SHA-256 could not be computed", line_no));
    set.tokens_.push_back({*d, TokenName(line)});
  }
  if (set.tokens_.empty()) return Fail("no token in it");
  return set;
}

std::optional<std::string> TokenSet::Find(std::string_view presented) const {
  // A token whose digest cannot be made is not accepted: no digest compares equal to it.
  const std::optional<Digest> d = digest::Sha256(presented);
  if (!d) return std::nullopt;
  const Token* found = nullptr;
  // No early exit on a match, so the time does not tell which token matched.
  for (const Token& t : tokens_) {
    if (CRYPTO_memcmp(t.digest.data(), d->data(), d->size()) == 0) found = &t;
  }
  if (found == nullptr) return std::nullopt;
  return found->name;
}

}  // namespace ravelin::auth
