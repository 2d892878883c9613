#include "pkg/auth/authenticator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ravelin::auth {
namespace {

Authenticator Accepting(const std::string& content) {
  Result<TokenSet> set = TokenSet::Parse(content);
  EXPECT_TRUE(set.has_value());
  return Authenticator(std::move(*set));
}

TEST(AuthenticatorTest, OnlyOneBearerFieldWithAnAcceptedTokenPasses) {
  const Authenticator a = Accepting("k3y-1\nother==\n");
  struct Case {
    std::vector<std::string_view> values;
    std::optional<Refusal> want;
  };
  const Case cases[] = {
      {{"Bearer k3y-1"}, std::nullopt},
      {{"bearer k3y-1"}, std::nullopt},
      {{"BEARER   other=="}, std::nullopt},
      {{}, Refusal::kMissing},
      {{"Bearer k3y-1", "Bearer k3y-1"}, Refusal::kSeveral},
      {{"Basic azN5LTE6"}, Refusal::kNotBearer},
      {{"k3y-1"}, Refusal::kNotBearer},
      {{""}, Refusal::kNotBearer},
      {{"Bearerk3y-1"}, Refusal::kNotBearer},
      {{"Bearer"}, Refusal::kMalformed},
      {{"Bearer "}, Refusal::kMalformed},
      {{"Bearer    "}, Refusal::kMalformed},
      {{"Bearer k3y-1 "}, Refusal::kMalformed},
      {{"Bearer k3y-1\t"}, Refusal::kMalformed},
      {{"Bearer k3y-1\n"}, Refusal::kMalformed},
      {{"Bearer\tk3y-1"}, Refusal::kNotBearer},
      {{"Bearer k3y-1,x"}, Refusal::kMalformed},
      {{"Bearer k3y-2"}, Refusal::kNotAccepted},
      {{"Bearer k3y"}, Refusal::kNotAccepted},
      {{"Bearer K3Y-1"}, Refusal::kNotAccepted},
      {{"Bearer other"}, Refusal::kNotAccepted},
  };
  for (const Case& c : cases) {
    Verdict v = a.Check(c.values);
    std::string shown = c.values.empty() ? "(none)" : std::string(c.values[0]);
    EXPECT_EQ(v.refusal, c.want) << "[" << shown << "]";
    if (!c.want) {
      EXPECT_EQ(v.token_name.size(), 12u) << shown;
    }
  }
  EXPECT_EQ(a.Check({"Bearer k3y-1"}).token_name, TokenName("k3y-1"));
  EXPECT_EQ(a.Check({"Bearer other=="}).token_name, TokenName("other=="));
}

TEST(AuthenticatorTest, RefusalTextsSayWhatIsWrong) {
  for (size_t i = 0; i < kRefusals; ++i) {
    EXPECT_FALSE(RefusalText(static_cast<Refusal>(i)).empty()) << i;
  }
  EXPECT_EQ(RefusalText(Refusal::kMissing),
            "missing bearer token: send \"Authorization: Bearer TOKEN\"");
  EXPECT_EQ(RefusalText(Refusal::kNotAccepted), "the bearer token is not accepted");
}

}  // namespace
}  // namespace ravelin::auth
