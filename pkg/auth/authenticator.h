#pragma once
// Checks the bearer token of a request: the values of its "Authorization" header (HTTP) or
// "authorization" metadata (gRPC), "Bearer TOKEN" by RFC 6750.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/auth/token_set.h"
#include "pkg/auth/tokens.h"

namespace ravelin::auth {

// Why a request was refused; each reason is sampled on its own in the log.
enum class Refusal { kMissing, kSeveral, kNotBearer, kMalformed, kNotAccepted };
inline constexpr size_t kRefusals = 5;

// What the client is told, and the log says, for `r`: what is missing or wrong, never the
// token.
std::string_view RefusalText(Refusal r);

struct Verdict {
  std::optional<Refusal> refusal;  // none: accepted
  std::string token_name;          // TokenName of the accepted token
};

class Authenticator {
 public:
  // The tokens of the moment, as `tokens` has them.
  explicit Authenticator(std::shared_ptr<Tokens> tokens);
  // A fixed set, for tests of what uses an authenticator.
  explicit Authenticator(TokenSet tokens);

  // `values`: every value of the field, in order. One value only, "Bearer" (in any case),
  // one or more blanks, a token of the bearer syntax that is one of the accepted tokens.
  Verdict Check(const std::vector<std::string_view>& values) const;

 private:
  std::function<std::shared_ptr<const TokenSet>()> current_;
};

}  // namespace ravelin::auth
