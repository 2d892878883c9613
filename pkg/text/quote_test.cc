/*
 * Compares Quote's output with a table of expected texts and checks which byte strings ValidUtf8
 * accepts.
 */
#include "pkg/text/quote.h"

#include <gtest/gtest.h>

namespace ravelin::text {
namespace {

TEST(Quote, Table) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The input that starts with a NUL byte needs its explicit length, or the string would end
  // before it. The literal with \xff is split so that the following "a" is not read as another hex
  // digit.
  const Case cases[] = {
      {"", R"("")"},
      {"page_size", R"("page_size")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"集群 abc", "\"集群 abc\""},
      {"\xff"
       "a\xc3",
       R"("\xffa\xc3")"},                     // invalid UTF-8 byte by byte
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong form
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // surrogate
      {"\u00a0\u200b\u2028", R"("\u00a0\u200b\u2028")"},
      {"\U0001F600", "\"\U0001F600\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Utf8, Validity) {
  EXPECT_TRUE(ValidUtf8("plain ascii"));
  EXPECT_TRUE(ValidUtf8("无效的端口号，支持"));
  EXPECT_FALSE(ValidUtf8("\xff"));
  EXPECT_FALSE(ValidUtf8("\xe4\xbd"));          // truncated
  // The bytes combine to 0x110000, one past the highest code point.
  EXPECT_FALSE(ValidUtf8("\xf4\x90\x80\x80"));  // above U+10FFFF
}

}  // namespace
}  // namespace ravelin::text
