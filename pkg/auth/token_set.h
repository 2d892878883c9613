#pragma once
// The accepted bearer tokens, held as SHA-256 digests: a presented token is hashed and its
// digest compared with every stored one in constant time, so neither the time of a refusal
// nor its length tells how much of a token was right.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/digest/sha256.h"
#include "pkg/errors/error.h"

namespace ravelin::auth {

using Digest = digest::Sha256Digest;

// The name under which a token appears in logs: the first 12 hexadecimal digits of its
// SHA-256, which names it without giving it away.
std::string TokenName(std::string_view token);

// True when `token` is a bearer token by its syntax (RFC 6750 b64token): letters, digits and
// "-._~+/", then "=" padding only, at least one character before the padding.
bool IsBearerToken(std::string_view token);

class TokenSet {
 public:
  // One token per line; blanks around a line, empty lines and lines that begin with "#" are
  // passed over. Fails, naming the line but never its text, on a line that is not a bearer
  // token, and when no line holds one.
  static Result<TokenSet> Parse(std::string_view content);

  // The name of the stored token equal to `presented`, if any. Every stored digest is
  // compared, whichever matches.
  std::optional<std::string> Find(std::string_view presented) const;

  size_t size() const { return tokens_.size(); }

 private:
  struct Token {
    Digest digest;
    std::string name;
  };
  std::vector<Token> tokens_;
};

}  // namespace ravelin::auth
