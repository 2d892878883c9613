#include "pkg/transport/http/request_start.h"

#include <gtest/gtest.h>

#include <string>

namespace ravelin::transport::http {
namespace {

using Kind = StartMend::Kind;

TEST(MendRequestStart, SkipsEmptyLinesAndRefusesTheRest) {
  struct Case {
    std::string bytes;
    bool after_cr;
    Kind kind;
    size_t skip;
    bool ends_after_cr;
    std::string mended;  // the bytes after the mend; empty when they stay as they were
  };
  const Case cases[] = {
      {"\r\nGET / HTTP/1.1\r\n", false, Kind::kParse, 2, false, ""},
      {"\n\r\n\nGET / HTTP/1.1\r\n", false, Kind::kParse, 4, false, ""},
      {"\r\n\r", false, Kind::kParse, 3, true, ""},
      {"\r", false, Kind::kParse, 1, true, ""},
      {"\n", false, Kind::kParse, 1, false, ""},
      // The LF of a CR that ended the bytes before.
      {"\nGET / HTTP/1.1\r\n", true, Kind::kParse, 1, false, ""},
      {"\n\r", true, Kind::kParse, 2, true, ""},
      // Bare CRs.
      {"GET / HTTP/1.1\r\n", true, Kind::kRefuse, 0, false, ""},
      {"\r\r\n", false, Kind::kRefuse, 0, false, ""},
      {"\rGET / HTTP/1.1\r\n", false, Kind::kRefuse, 0, false, ""},
      {"\r\n\rX", false, Kind::kRefuse, 0, false, ""},
      {"GET / HTTP/1.2\r\n", false, Kind::kRefuse, 0, false, ""},
      {" GET / HTTP/1.1\r\n", false, Kind::kRefuse, 0, false, ""},
      {"", false, Kind::kRefuse, 0, false, ""},
  };
  for (const Case& c : cases) {
    std::string bytes = c.bytes;
    const StartMend m = MendRequestStart(std::span(bytes.data(), bytes.size()), c.after_cr);
    const std::string name = ::testing::PrintToString(c.bytes) + (c.after_cr ? " after CR" : "");
    EXPECT_EQ(m.kind, c.kind) << name;
    if (c.kind != Kind::kParse) continue;
    EXPECT_EQ(m.skip, c.skip) << name;
    EXPECT_EQ(m.after_cr, c.ends_after_cr) << name;
    EXPECT_EQ(bytes, c.mended.empty() ? c.bytes : c.mended) << name;
  }
}

}  // namespace
}  // namespace ravelin::transport::http
