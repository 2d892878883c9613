/*
 * Checks MendRequestStart against a table of inputs, each the front of a connection's bytes
 * together with whether an earlier CR is still waiting for its LF. Every case compares the kind of
 * the result; those to be parsed again also compare the bytes to skip, the CR state to carry on,
 * and the buffer after the call. Each case stands alone, with no state carried to the next.
 */
#include "pkg/transport/http/request_start.h"

#include <gtest/gtest.h>

#include <string>

namespace ravelin::transport::http {
namespace {

using Kind = StartMend::Kind;

TEST(MendRequestStart, SkipsEmptyLinesLowersLaterMinorVersionsAndRefusesTheRest) {
  struct Case {
    std::string bytes;
    bool after_cr;
    Kind kind;
    size_t skip;
    bool ends_after_cr;
    std::string mended;  // the bytes after the mend; empty when they stay as they were
  };
  // The skip is the sum of the line ends in front: LF, CRLF, LF make 1 + 2 + 1 = 4. A lowered
  // version replaces one digit, so the length stays and the skip is 0.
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
      {"GET / HTTP/1.2\r\n", false, Kind::kParse, 0, false, "GET / HTTP/1.1\r\n"},
      {"POST /a?b=1 HTTP/1.9\r\nHost: x\r\n", false, Kind::kParse, 0, false,
       "POST /a?b=1 HTTP/1.1\r\nHost: x\r\n"},
      // Beast refuses a version out of its range before it looks for the line's end.
      {"GET / HTTP/1.3", false, Kind::kParse, 0, false, "GET / HTTP/1.1"},
      {"GET / HTTP/2.0\r\n", false, Kind::kUnsupported, 0, false, ""},
      {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", false, Kind::kUnsupported, 0, false, ""},
      {"GET / HTTP/0.9\r\n", false, Kind::kUnsupported, 0, false, ""},
      {"GET / HTTP/9.9\r\n", false, Kind::kUnsupported, 0, false, ""},
      // What no mend reads.
      {"GET / HTTP/1.1x\r\n", false, Kind::kRefuse, 0, false, ""},
      {"GET / HTTP/1.0 \r\n", false, Kind::kRefuse, 0, false, ""},
      {"GET / HTTP/12.0\r\n", false, Kind::kRefuse, 0, false, ""},
      {"GET / http/1.2\r\n", false, Kind::kRefuse, 0, false, ""},
      {"GET / HTTP/1.x\r\n", false, Kind::kRefuse, 0, false, ""},
      {"GET  / HTTP/1.2\r\n", false, Kind::kRefuse, 0, false, ""},
      {"G\x01T / HTTP/1.2\r\n", false, Kind::kRefuse, 0, false, ""},
      {"GET /\x7f HTTP/1.2\r\n", false, Kind::kRefuse, 0, false, ""},
      {"GET / HTTP/1.", false, Kind::kRefuse, 0, false, ""},
      {" GET / HTTP/1.1\r\n", false, Kind::kRefuse, 0, false, ""},
      {"", false, Kind::kRefuse, 0, false, ""},
  };
  for (const Case& c : cases) {
    // The mend writes into the buffer it is given, so it gets a copy and the table stays as it is
    // for the comparison below.
    std::string bytes = c.bytes;
    const StartMend m = MendRequestStart(std::span(bytes.data(), bytes.size()), c.after_cr);
    const std::string name = ::testing::PrintToString(c.bytes) + (c.after_cr ? " after CR" : "");
    EXPECT_EQ(m.kind, c.kind) << name;
    // Skip, CR state and bytes mean something just for kParse; in the other rows those columns are
    // fillers.
    if (c.kind != Kind::kParse) continue;
    EXPECT_EQ(m.skip, c.skip) << name;
    EXPECT_EQ(m.after_cr, c.ends_after_cr) << name;
    // Skipped lines are reported, not removed, so in those rows the buffer must come back
    // unchanged, line ends included.
    EXPECT_EQ(bytes, c.mended.empty() ? c.bytes : c.mended) << name;
  }
}

}  // namespace
}  // namespace ravelin::transport::http
