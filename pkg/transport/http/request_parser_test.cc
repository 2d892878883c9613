/*
 * Feeds request bytes to RequestParser and checks the request, the grouped fields, the flags and
 * the error it leaves behind. Parse stands in for a connection: it hands the bytes over in pieces,
 * keeps what the parser has not taken, and gathers the result in a Parsed. Tests that care about
 * split input run with one-byte pieces as well as larger ones and expect the same result. Two
 * tables of framing cases go through Outcome, which turns the error and the 501 flag into a
 * status. Tests that need a Preamble, or a look at a request still unfinished, build the parser
 * themselves.
 */
#include "pkg/transport/http/request_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ravelin::transport::http {
namespace {

struct Parsed {
  Request req;
  std::vector<Header::Field> fields;
  bool expect_continue = false;
  bool host_ok = false;
  bool not_implemented = false;
  boost::system::error_code ec;  // need_more when the bytes end before the request does
};

// Parses `bytes` as one request, brought in pieces of `piece` bytes as reads would bring
// them; like a connection's buffer, what the parser has not taken waits for the next piece.
Parsed Parse(std::string_view bytes, size_t piece = kMaxHeaderBytes * 2,
             uint64_t max_body_bytes = 0) {
  namespace bhttp = boost::beast::http;
  Parsed out;
  // The parser holds pointers to `out`'s request and fields and writes through them as it goes, so
  // `out` is declared first and outlives it. The flags live in the parser itself and are copied
  // out at the end.
  RequestParser p(&out.req, &out.fields, max_body_bytes);
  std::string pending;
  size_t at = 0;
  while (!p.is_done()) {
    // Both conditions matter: a put may stop without an error while bytes remain in `pending`, and
    // the loop then goes on with `n` of 0. It gives up once the input is spent and the parser
    // still asks for more, which leaves need_more in `ec`.
    if (at == bytes.size() && out.ec == bhttp::error::need_more) break;
    size_t n = std::min(piece, bytes.size() - at);
    pending.append(bytes.substr(at, n));
    at += n;
    out.ec = {};
    // put returns how many bytes it took, possibly none. The rest stays at the front of `pending`,
    // so that a token split between two pieces is shown again in full with the next one.
    pending.erase(0, p.put(boost::asio::buffer(pending), out.ec));
    if (out.ec && out.ec != bhttp::error::need_more) break;
  }
  out.expect_continue = p.expect_continue();
  out.not_implemented = p.coding_not_implemented();
  // A second Host field further down would change the answer, so it is asked for once the head is
  // complete. Without a complete head `host_ok` stays false.
  if (p.is_header_done()) out.host_ok = p.host_ok();
  return out;
}

// Plain pairs of key and values, which EXPECT_EQ can compare with a literal list; the order of the
// keys and of the values under each counts too.
std::vector<std::pair<std::string, std::vector<std::string>>> Fields(const Parsed& p) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const Header::Field& f : p.fields) out.emplace_back(f.key, f.values);
  return out;
}

TEST(RequestParser, TheRequestLineAndTheFieldsGroupedByKey) {
  // One byte at a time splits every token and every CRLF, seven splits them at uneven places, and
  // 4096 brings the whole request at once.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
    Parsed p = Parse(
        "PATCH /a/b?c=1 HTTP/1.0\r\nx-one: 1\r\nHost: h\r\nX-ONE: 2\r\nx-two:\r\n"
        "Content-Length: 3\r\n\r\nxyz",
        piece);
    ASSERT_FALSE(p.ec) << p.ec.message();
    EXPECT_EQ(p.req.method, "PATCH");
    EXPECT_EQ(p.req.target, "/a/b?c=1");
    // The version is major times ten plus minor, so HTTP/1.0 is 10.
    EXPECT_EQ(p.req.version, 10);
    EXPECT_EQ(p.req.body, "xyz");
    // `x-one` and `X-ONE` share the key X-One, which keeps the place of the first and both values
    // in order. The empty `x-two:` still counts as one value, an empty string.
    const std::vector<std::pair<std::string, std::vector<std::string>>> want = {
        {"X-One", {"1", "2"}}, {"Host", {"h"}}, {"X-Two", {""}}, {"Content-Length", {"3"}}};
    EXPECT_EQ(Fields(p), want) << piece;
  }
}

TEST(RequestParser, ManyFieldsAreGroupedAsFewAre) {
  // Past the fields that a linear search groups: the first and the last key again, after
  // the index has taken over.
  std::string head = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 40; ++i) head += "k" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
  // K0 and k39 must join the entries at 0 and 39, so k40 is the one new key: 40 + 1 = 41 entries,
  // where a failed lookup would give more.
  head += "K0: again\r\nk39: again\r\nk40: new\r\n\r\n";
  Parsed p = Parse(head);
  ASSERT_FALSE(p.ec) << p.ec.message();
  ASSERT_EQ(p.fields.size(), 41u);
  EXPECT_EQ(p.fields[0].key, "K0");
  EXPECT_EQ(p.fields[0].values, (std::vector<std::string>{"0", "again"}));
  EXPECT_EQ(p.fields[39].key, "K39");
  EXPECT_EQ(p.fields[39].values, (std::vector<std::string>{"39", "again"}));
  EXPECT_EQ(p.fields[40].key, "K40");
  EXPECT_EQ(p.fields[40].values, (std::vector<std::string>{"new"}));
}

TEST(RequestParser, AChunkedBodyIsJoinedAndItsTrailerDropped) {
  for (size_t piece : {size_t{1}, size_t{4096}}) {
    Parsed p = Parse(
        "POST /body HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n",
        piece);
    ASSERT_FALSE(p.ec) << p.ec.message();
    // Chunks of 5 and 6 bytes make 11; the extension `;ext=1` and the chunk lines leave nothing in
    // the body.
    EXPECT_EQ(p.req.body, "hello world");
    // X-Trailer comes after the last chunk, so the fields hold just what the head sent.
    const std::vector<std::pair<std::string, std::vector<std::string>>> want = {
        {"Transfer-Encoding", {"chunked"}}};
    EXPECT_EQ(Fields(p), want) << piece;
  }
}

TEST(RequestParser, ExpectContinue) {
  struct Case {
    std::string field;
    bool want;
  };
  // The whole value must match, without regard to case: a longer token that merely begins with
  // 100-continue does not count, nor does a field whose name merely ends in Expect.
  const Case cases[] = {
      {"Expect: 100-continue\r\n", true},
      {"expect: 100-CONTINUE\r\n", true},
      {"Expect: 100-continue-later\r\n", false},
      {"X-Expect: 100-continue\r\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    Parsed p = Parse("POST / HTTP/1.1\r\n" + c.field + "Content-Length: 0\r\n\r\n");
    ASSERT_FALSE(p.ec) << c.field;
    EXPECT_EQ(p.expect_continue, c.want) << c.field;
  }
}

TEST(RequestParser, TheHeaderBlockHasALimit) {
  auto with_value_of = [](size_t n) {
    return Parse("GET / HTTP/1.1\r\nX-Big: " + std::string(n, 'a') + "\r\n\r\n").ec;
  };
  // The value alone is as long as the limit, so the request line and the field name carry the
  // block past it.
  EXPECT_EQ(with_value_of(kMaxHeaderBytes), boost::beast::http::error::header_limit);
  // Everything around the value takes 27 bytes (16 for the request line, 7 for the name and its
  // separator, 4 for the line ends), so 200 fewer leaves 173 to spare.
  EXPECT_FALSE(with_value_of(kMaxHeaderBytes - 200));
}

TEST(RequestParser, ABodyHasALimitWhenGivenOne) {
  const std::string chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string request;
    uint64_t limit;
    bool refused;
    std::string body;  // what was taken in
  };
  // The limit is inclusive: 4 bytes pass under a limit of 4. A declared 5 is refused before any
  // body byte is taken, while chunks of 2 and 3 are refused at the second, as 2 + 3 > 4, with `ab`
  // already in the body. The last case announces a huge chunk and sends none of it.
  const Case cases[] = {
      {"POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd", 4, false, "abcd"},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcde", 4, true, ""},
      {chunked + "2\r\nab\r\n2\r\ncd\r\n0\r\n\r\n", 4, false, "abcd"},
      // Refused at the chunk header: the chunk's data is not taken.
      {chunked + "2\r\nab\r\n3\r\ncde\r\n0\r\n\r\n", 4, true, "ab"},
      {chunked + "ffffffffffff\r\n", 4, true, ""},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{4096}}) {
      Parsed p = Parse(c.request, piece, c.limit);
      if (c.refused) {
        EXPECT_EQ(p.ec, boost::beast::http::error::body_limit) << c.request << piece;
      } else {
        EXPECT_FALSE(p.ec) << c.request << piece << p.ec.message();
      }
      // Checked on refusal too: the body must hold what came before the refusal and nothing of the
      // part that was refused.
      EXPECT_EQ(p.req.body, c.body) << c.request << piece;
    }
  }
}

// A body of megabytes comes whole whatever its pieces; a declared length that is not sent
// reserves no more than a few times what was.
TEST(RequestParser, ALargeBodyIsTakenWholeAndItsRoomFollowsWhatCame) {
  std::string body(5 << 20, 'x');
  // Marks every 4093rd byte with a letter that changes from mark to mark (a, l, w and so on, 11
  // further each time modulo 26), so a piece lost, repeated or out of place shows up in the
  // comparison.
  for (size_t i = 0; i < body.size(); i += 4093) body[i] = static_cast<char>('a' + i % 26);
  const std::string head =
      "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  for (size_t piece : {size_t{1000}, size_t{64 << 10}}) {
    Parsed p = Parse(head + body, piece);
    ASSERT_FALSE(p.ec) << piece << p.ec.message();
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both bodies of 5 MiB on failure.
    EXPECT_TRUE(p.req.body == body) << piece;
  }
  Request req;
  std::vector<Header::Field> fields;
  RequestParser p(&req, &fields);
  // Declares 2^40 bytes, 1 TiB, which an implementation that reserved the declared length up front
  // would try to allocate.
  const std::string declared = "POST / HTTP/1.1\r\nContent-Length: 1099511627776\r\n\r\n";
  boost::system::error_code ec;
  ASSERT_EQ(p.put(boost::asio::buffer(declared), ec), declared.size());
  const std::string piece(64 << 10, 'y');
  // 48 pieces of 64 KiB make 3 MiB. Each put must take its piece whole, as nothing here keeps
  // leftovers for the next call.
  for (int i = 0; i < 48; ++i) {
    ASSERT_EQ(p.put(boost::asio::buffer(piece), ec), piece.size()) << ec.message();
  }
  EXPECT_FALSE(p.is_done());
  EXPECT_EQ(req.body.size(), 48 * piece.size());
  // Allows 16 × 3 MiB = 48 MiB: room for a string that grows by doubling, yet far below the length
  // declared.
  EXPECT_LE(req.body.capacity(), 16 * req.body.size());
}

// How the parser ends a request: taken whole, or refused (400, or 501 for a transfer coding
// that the server does not implement).
int Outcome(const Parsed& p) {
  if (!p.ec) return 200;
  // No table below wants 0, so a request that the parser leaves waiting for more bytes fails its
  // case instead of passing as a refusal.
  if (p.ec == boost::beast::http::error::need_more) return 0;
  return p.not_implemented ? 501 : 400;
}

TEST(RequestParser, TransferEncodingFramesABodyOnlyAsChunkedAlone) {
  // Each head is followed by its chunked body and by a request of its own, which the parser
  // never reaches: a refused head ends the connection, an accepted one ends at its body.
  const std::string body = "3\r\nabc\r\n0\r\n\r\n";
  const std::string behind = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    std::string fields;
    int want;
    std::string version = "HTTP/1.1";
  };
  // Several fields read as one list, so gzip then chunked is 501 while chunked then gzip is 400,
  // as the list must end in chunked. Empty list members are skipped, but a list with no other
  // member is refused. A 501 needs framing that is otherwise sound: beside a Content-Length or in
  // HTTP/1.0, `gzip, chunked` gives 400. The chunked body is 13 bytes long, so a Content-Length of
  // 16 would end it at another place, three bytes into the next request.
  const Case cases[] = {
      {"Transfer-Encoding: chunked\r\n", 200},
      {"Transfer-Encoding: CHUNKED \r\n", 200},
      {"Transfer-Encoding: , chunked,\r\n", 200},
      {"Transfer-Encoding: gzip\r\n", 400},
      {"Transfer-Encoding: identity\r\n", 400},
      {"Transfer-Encoding: chunked, identity\r\n", 400},
      {"Transfer-Encoding: xchunked\r\n", 400},
      {"Transfer-Encoding: chunkedx\r\n", 400},
      {"Transfer-Encoding: \"chunked\"\r\n", 400},
      {"Transfer-Encoding: chunked, chunked\r\n", 400},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", 400},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", 400},
      {"Transfer-Encoding: chunked;q=1\r\n", 400},
      {"Transfer-Encoding: chunked chunked\r\n", 400},
      {"Transfer-Encoding: gzip;level=\"1\r\n", 400},
      {"Transfer-Encoding: gzip;level\r\n", 400},
      {"Transfer-Encoding:\r\n", 400},
      {"Transfer-Encoding: ,\r\n", 400},
      {"Transfer-Encoding: gzip, chunked\r\n", 501},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501},
      // Beast stops reading the list at a parameter, and here finds no chunked: the body
      // would be unframed, so 400 rather than the 501 that the grammar would give.
      {"Transfer-Encoding: gzip;level=1, chunked\r\n", 400},
      {"Transfer-Encoding: gzip ;level=1 , chunked\r\n", 400},
      {"Transfer-Encoding: gzip;level=\"1,2\", chunked\r\n", 400},
      {"Transfer-Encoding: identity, chunked\r\n", 501},
      // Beside a Content-Length, in either order.
      {"Transfer-Encoding: chunked\r\nContent-Length: 16\r\n", 400},
      {"Content-Length: 16\r\nTransfer-Encoding: chunked\r\n", 400},
      {"Transfer-Encoding: gzip\r\nContent-Length: 16\r\n", 400},
      {"Content-Length: 16\r\nTransfer-Encoding: gzip\r\n", 400},
      {"Transfer-Encoding: gzip, chunked\r\nContent-Length: 16\r\n", 400},
      // HTTP/1.0 has no transfer codings.
      {"Transfer-Encoding: chunked\r\n", 400, "HTTP/1.0"},
      {"Transfer-Encoding: gzip, chunked\r\n", 400, "HTTP/1.0"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{4096}}) {
      Parsed p = Parse(
          "POST / " + c.version + "\r\nHost: x\r\n" + c.fields + "\r\n" + body + behind, piece);
      EXPECT_EQ(Outcome(p), c.want) << ::testing::PrintToString(c.fields) << c.version << piece;
      // An accepted request must stop at `abc` with nothing of `behind` in it. A refused one must
      // have an empty body, since the refusal comes as the head ends.
      EXPECT_EQ(p.req.body, c.want == 200 ? "abc" : "") << ::testing::PrintToString(c.fields);
    }
  }
}

TEST(RequestParser, ContentLengthIsDigitsAndOneValue) {
  struct Case {
    std::string fields;
    int want;
  };
  // Repeats of the same number count as one value, whether in a list or in separate fields;
  // differing numbers are refused. Signs, hex, quotes, fractions and an empty value are not plain
  // digits, and the run of nines is more than 64 bits can hold.
  const Case cases[] = {
      {"Content-Length: 3\r\n", 200},
      {"Content-Length: 3, 3\r\n", 200},
      {"Content-Length: 3\r\nContent-Length: 3\r\n", 200},
      {"Content-Length: 3\r\nContent-Length: 4\r\n", 400},
      {"Content-Length: 3, 4\r\n", 400},
      {"Content-Length: +3\r\n", 400},
      {"Content-Length: -3\r\n", 400},
      {"Content-Length: 0x3\r\n", 400},
      {"Content-Length: 3 3\r\n", 400},
      {"Content-Length: \"3\"\r\n", 400},
      {"Content-Length: 3.0\r\n", 400},
      {"Content-Length:\r\n", 400},
      {"Content-Length: 99999999999999999999999\r\n", 400},
  };
  for (const Case& c : cases) {
    // The next request follows straight after the three body bytes, so any other reading of the
    // length would show as a body different from `abc`.
    Parsed p = Parse("POST / HTTP/1.1\r\nHost: x\r\n" + c.fields + "\r\nabcGET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(Outcome(p), c.want) << ::testing::PrintToString(c.fields);
    EXPECT_EQ(p.req.body, c.want == 200 ? "abc" : "") << ::testing::PrintToString(c.fields);
  }
}

TEST(RequestParser, HostIsOneValidFieldAndMayBeMissingOnlyInHttp10) {
  struct Case {
    std::string version;
    std::string fields;
    bool ok;
  };
  // The port may be empty but otherwise holds digits, brackets take an IPv6 address or the `v7.`
  // form but no zone, and a percent sign needs two hex digits. An empty value is valid. Two Host
  // fields fail even when equal, and HTTP/1.0 excuses a missing field but not a repeated or
  // malformed one.
  const Case cases[] = {
      {"HTTP/1.1", "Host: x\r\n", true},
      {"HTTP/1.1", "host: Example.COM:8080\r\n", true},
      {"HTTP/1.1", "Host:\r\n", true},
      {"HTTP/1.1", "Host: 127.0.0.1\r\n", true},
      {"HTTP/1.1", "Host: [::1]:80\r\n", true},
      {"HTTP/1.1", "Host: [2001:db8::1.2.3.4]\r\n", true},
      {"HTTP/1.1", "Host: [v7.a:b]\r\n", true},
      {"HTTP/1.1", "Host: a%2Db.c_d~e!$&'()*+,;=\r\n", true},
      {"HTTP/1.1", "Host: x:\r\n", true},
      {"HTTP/1.1", "", false},
      {"HTTP/1.1", "Hostx: x\r\n", false},
      {"HTTP/1.1", "Host: a\r\nHost: b\r\n", false},
      {"HTTP/1.1", "Host: a\r\nHost: a\r\n", false},
      {"HTTP/1.1", "Host: a b\r\n", false},
      {"HTTP/1.1", "Host: a, b\r\n", false},
      {"HTTP/1.1", "Host: user@x\r\n", false},
      {"HTTP/1.1", "Host: x:port\r\n", false},
      {"HTTP/1.1", "Host: x:1:2\r\n", false},
      {"HTTP/1.1", "Host: x/y\r\n", false},
      {"HTTP/1.1", "Host: http://x\r\n", false},
      {"HTTP/1.1", "Host: %zz\r\n", false},
      {"HTTP/1.1", "Host: x%2\r\n", false},
      {"HTTP/1.1", "Host: \"x\"\r\n", false},
      {"HTTP/1.1", "Host: [::1\r\n", false},
      {"HTTP/1.1", "Host: [::1]x\r\n", false},
      {"HTTP/1.1", "Host: [zz::1]\r\n", false},
      {"HTTP/1.1", "Host: [fe80::1%25eth0]\r\n", false},
      {"HTTP/1.1", "Host: [v.x]\r\n", false},
      {"HTTP/1.1", "Host: \xc3\xa9\r\n", false},
      {"HTTP/1.0", "", true},
      {"HTTP/1.0", "Host: x\r\n", true},
      {"HTTP/1.0", "Host: a\r\nHost: b\r\n", false},
      {"HTTP/1.0", "Host: a b\r\n", false},
  };
  for (const Case& c : cases) {
    Parsed p = Parse("GET / " + c.version + "\r\n" + c.fields + "\r\n");
    // A bad Host does not stop the parse: the request is read without an error and the verdict is
    // left to host_ok, which the code using the parser has to ask for.
    ASSERT_FALSE(p.ec) << ::testing::PrintToString(c.fields) << p.ec.message();
    EXPECT_EQ(p.host_ok, c.ok) << c.version << " " << ::testing::PrintToString(c.fields);
  }
  // A Host field in a chunked body's trailer is not the request's.
  Parsed p =
      Parse("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nHost: y\r\n\r\n");
  ASSERT_FALSE(p.ec) << p.ec.message();
  // Had the trailer's field been counted, it would be a second Host and the answer would be false.
  EXPECT_TRUE(p.host_ok);
}

TEST(RequestParser, EmptyLinesSkippedBeforeCountAgainstTheHeaderLimit) {
  const std::string head = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  auto parse_after = [&](uint32_t skipped) {
    Parsed out;
    RequestParser p(&out.req, &out.fields, 0, Preamble{.skipped = skipped});
    // This head is 1032 bytes long: 16 for the request line, 9 for Host, 1003 for X with its
    // value, 4 for the line ends. It therefore fits where the skipped lines leave 2000 bytes and
    // fails where they leave 500.
    std::string bytes = "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(1000, 'a') + "\r\n\r\n";
    p.put(boost::asio::buffer(bytes), out.ec);
    return out.ec;
  };
  EXPECT_FALSE(parse_after(kMaxHeaderBytes - 2000));
  EXPECT_EQ(parse_after(kMaxHeaderBytes - 500), boost::beast::http::error::header_limit);
  // After a CR that began an empty line, a request line is a bare CR's.
  Parsed out;
  // The one skipped byte is the CR itself. The next byte would have to be its LF, but `head`
  // begins with G.
  RequestParser p(&out.req, &out.fields, 0, Preamble{.skipped = 1, .after_cr = true});
  p.put(boost::asio::buffer(head), out.ec);
  EXPECT_EQ(out.ec, boost::beast::http::error::bad_method);
}

}  // namespace
}  // namespace ravelin::transport::http
