#include "pkg/text/token.h"

#include <gtest/gtest.h>

#include <string_view>

namespace ravelin::text {
namespace {

TEST(TokenByte, LettersDigitsAndTheSeparatorsThatTokensMayHold) {
  for (char c : std::string_view("azAZ09!#$%&'*+-.^_`|~")) EXPECT_TRUE(TokenByte(c)) << c;
  // The delimiters of RFC 9110, the blanks, the controls, DEL and every byte above ASCII.
  for (char c : std::string_view("\"(),/:;<=>?@[\\]{} \t\r\n\x7f\x80\xff")) {
    EXPECT_FALSE(TokenByte(c)) << static_cast<int>(static_cast<unsigned char>(c));
  }
  EXPECT_FALSE(TokenByte('\0'));
}

TEST(Digit, OnlyTheTenDecimalDigits) {
  for (char c : std::string_view("0123456789")) EXPECT_TRUE(Digit(c)) << c;
  for (char c : std::string_view("/:aA \x80")) EXPECT_FALSE(Digit(c)) << c;
}

}  // namespace
}  // namespace ravelin::text
