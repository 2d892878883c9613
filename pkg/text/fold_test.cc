/*
 * Runs a table of pairs through EqualFold in both orders, as the result must not depend on the
 * order.
 */
#include "pkg/text/fold.h"

#include <gtest/gtest.h>

namespace ravelin::text {
namespace {

TEST(EqualFold, AsciiLettersAloneFoldTheirCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // The last three pairs differ only by 0x20, as "A" and "a" do, so ignoring that bit would match
  // them.
  const Case cases[] = {
      {"Bearer", "bearer", true},
      {"CONTENT-TYPE", "content-type", true},
      {"", "", true},
      {"bearer", "bearer ", false},
      {"bearer", "bearex", false},
      {"\xc3\x89", "\xc3\xa9", false},  // É, é: not ASCII
      {"[", "{", false},
      {"@", "`", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace ravelin::text
