/*
 * Checks token names, the bearer syntax, and parsing together with lookup, all on strings in
 * memory. The parse tests go through Find and the error text, so they also cover the trimming of
 * lines, the line count and the rule that no token text leaks into an error.
 */
#include "pkg/auth/token_set.h"

#include <gtest/gtest.h>

#include <string>

namespace ravelin::auth {
namespace {

TEST(TokenSetTest, NamesAreTheDigestsFirstTwelveHexDigits) {
  // sha256("abc") = ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad
  EXPECT_EQ(TokenName("abc"), "ba7816bf8f01");
  // The empty string has a digest too, and so a name, though it is no bearer token.
  EXPECT_EQ(TokenName(""), "e3b0c44298fc");
}

TEST(TokenSetTest, BearerTokenSyntax) {
  struct Case {
    std::string token;
    bool ok;
  };
  // Blanks fail here because trimming is left to Parse. The last case gives its length, since a
  // plain literal would end at the NUL and pass as "a".
  const Case cases[] = {
      {"abc", true},   {"A-._~+/9", true},
      {"abc==", true}, {"=", false},
      {"", false},     {"a=b", false},
      {"abc ", false}, {" abc", false},
      {"a\tb", false}, {"a\"b", false},
      {"ab,c", false}, {"abc\n", false},
      {"é", false},    {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsBearerToken(c.token), c.ok) << "[" << c.token << "]";
}

TEST(TokenSetTest, ParseSkipsCommentsAndBlankLines) {
  // Covers an empty line, blanks and a carriage return around a token, an indented comment and a
  // last line without a newline.
  Result<TokenSet> set =
      TokenSet::Parse("# rotated 2027-01-04\n\n  alpha-1  \r\n\t# old: beta\nbeta/2==\ngamma");
  ASSERT_TRUE(set.has_value()) << set.error().Text();
  EXPECT_EQ(set->size(), 3u);
  EXPECT_EQ(set->Find("alpha-1"), TokenName("alpha-1"));
  EXPECT_EQ(set->Find("beta/2=="), TokenName("beta/2=="));
  EXPECT_EQ(set->Find("gamma"), TokenName("gamma"));
  // Only whole tokens match; the commented line is no token.
  for (const char* wrong : {"beta", "alpha-1 ", "alpha", "gamma\n", "", "# old: beta", "Alpha-1"}) {
    EXPECT_EQ(set->Find(wrong), std::nullopt) << "[" << wrong << "]";
  }
}

TEST(TokenSetTest, ParseRefusalsNameTheLineAndNotItsText) {
  struct Case {
    std::string content;
    std::string want;
  };
  const Case cases[] = {
      {"", "no token in it"},
      {"# only a comment\n\n   \n", "no token in it"},
      {"good\nsecret part\n",
       "line 2: not a bearer token (letters, digits and -._~+/ only, then = padding)"},
      {"\n\n\nse\"cret\n",
       "line 4: not a bearer token (letters, digits and -._~+/ only, then = "
       "padding)"},
  };
  for (const Case& c : cases) {
    Result<TokenSet> set = TokenSet::Parse(c.content);
    ASSERT_FALSE(set.has_value()) << c.content;
    EXPECT_EQ(set.error().Text(), c.want);
    EXPECT_EQ(set.error().Text().find("secret"), std::string::npos);
    // The quote splits the word in the last case, so a search for "secret" alone would miss a leak
    // of that line.
    EXPECT_EQ(set.error().Text().find("cret"), std::string::npos);
  }
}

}  // namespace
}  // namespace ravelin::auth
