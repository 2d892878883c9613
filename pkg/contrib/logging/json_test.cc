/*
 * Compares the JSON pieces with literal expected text, case by case from tables: string escaping
 * on plain, special and damaged bytes, then values of different types in both line forms. Each
 * case appends to a fresh string, because the functions under test only append.
 */
#include "pkg/contrib/logging/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace ravelin::logging {
namespace {

TEST(JsonTest, StringEscaping) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The input with a null byte is built with its length, or it would end before its first
  // character. Its 0x7f is expected back unescaped.
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir)", R"("C:\\dir")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f)"
                                         "\x7f\""},
      {"\b\f", R"("\u0008\u000c")"},
      {"集群 10.0.0.1 未找到，", "\"集群 10.0.0.1 未找到，\""},
      {"ok\xff\xfe!", R"("ok\ufffd\ufffd!")"},
      // A truncated sequence, an overlong form and a surrogate are each invalid byte by byte.
      {"\xe9\x9b", R"("\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      // A genuine replacement character and a four-byte character stay as they are.
      {"\xef\xbf\xbd \xf0\x9f\x98\x80", "\"\xef\xbf\xbd \xf0\x9f\x98\x80\""},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(JsonTest, ValuesInEachForm) {
  // POSIX reverses the sign: "CST-8" lies eight hours east of UTC, hence +0800 in the expected
  // time whatever zone the machine has.
  setenv("TZ", "CST-8", 1);
  tzset();
  // This is 03:07:25.120 UTC, so 11:07:25.120 in the console form. The JSON form drops the last
  // zero of the fraction: 1754276845.12.
  auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1754276845120));
  struct Case {
    log::Value v;
    std::string console;
    std::string json;
  };
  const Case cases[] = {
      {log::Value("x"), R"("x")", R"("x")"},
      {log::Value(-42), "-42", "-42"},
      {log::Value(uint64_t{18446744073709551615u}), "18446744073709551615", "18446744073709551615"},
      {log::Value(2.5), "2.5", "2.5"},
      {log::Value(std::nan("")), R"("NaN")", R"("NaN")"},
      {log::Value(-HUGE_VAL), R"("-Inf")", R"("-Inf")"},
      {log::Value(true), "true", "true"},
      {log::Value(Error("exit status 1")), R"("exit status 1")", R"("exit status 1")"},
      {log::Value(std::chrono::milliseconds(1500)), R"("1.5s")", "1.5"},
      {log::Value(t), R"("2025-08-04T11:07:25.120+0800")", "1754276845.12"},
  };
  for (const Case& c : cases) {
    std::string console, json;
    AppendJsonValue(console, c.v, Form::kConsole);
    AppendJsonValue(json, c.v, Form::kJson);
    EXPECT_EQ(console, c.console);
    EXPECT_EQ(json, c.json);
  }
}

}  // namespace
}  // namespace ravelin::logging
