#include "pkg/auth/authenticator.h"

#include <algorithm>
#include <utility>

#include "pkg/text/fold.h"

namespace ravelin::auth {
namespace {

constexpr std::string_view kScheme = "bearer";

}  // namespace

std::string_view RefusalText(Refusal r) {
  switch (r) {
    case Refusal::kMissing:
      return "missing bearer token: send \"Authorization: Bearer TOKEN\"";
    case Refusal::kSeveral:
      return "more than one Authorization field: send one, \"Authorization: Bearer TOKEN\"";
    case Refusal::kNotBearer:
      return "the Authorization field is not of the scheme Bearer";
    case Refusal::kMalformed:
      return "malformed bearer token: letters, digits and -._~+/ only, then = padding, and "
             "nothing after it";
    case Refusal::kNotAccepted:
      return "the bearer token is not accepted";
  }
  return "";
}

Authenticator::Authenticator(std::shared_ptr<Tokens> tokens)
    : current_([tokens = std::move(tokens)] { return tokens->Current(); }) {}

Authenticator::Authenticator(TokenSet tokens)
    : current_([set = std::make_shared<const TokenSet>(std::move(tokens))] { return set; }) {}

Verdict Authenticator::Check(const std::vector<std::string_view>& values) const {
  if (values.empty()) return {Refusal::kMissing, {}};
  if (values.size() > 1) return {Refusal::kSeveral, {}};
  std::string_view v = values[0];
  size_t blank = v.find(' ');
  if (!text::EqualFold(v.substr(0, blank), kScheme)) return {Refusal::kNotBearer, {}};
  size_t start = blank == std::string_view::npos ? blank : v.find_first_not_of(' ', blank);
  if (start == std::string_view::npos || !IsBearerToken(v.substr(start))) {
    return {Refusal::kMalformed, {}};
  }
  std::string_view token = v.substr(start);
  std::optional<std::string> name = current_()->Find(token);
  if (!name) return {Refusal::kNotAccepted, {}};
  return {std::nullopt, std::move(*name)};
}

}  // namespace ravelin::auth
