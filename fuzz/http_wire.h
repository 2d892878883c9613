#pragma once
// The HTTP target's wire half: the input read as the bytes of one connection, request after
// request, as the server's connection reads them: the request parser, the mend of a request
// line it refused (empty lines in front, a later HTTP/1 minor version), the Host check, until
// the bytes end or a request is refused.
//
// How the bytes come in reads must not matter: all at once, byte by byte and in pieces of a
// size taken from the input give the same requests and the same refusal, or, in pieces, a
// wait for the end of a head that would be refused. A request taken has
// HTTP/1.0 or 1.1, one Host field in HTTP/1.1, and a body framed by chunked alone or by one
// Content-Length, never by both.

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "pkg/text/fold.h"
#include "pkg/transport/http/request_parser.h"
#include "pkg/transport/http/request_start.h"

namespace ravelin::fuzz::http_wire {

namespace http = ravelin::transport::http;
namespace bhttp = boost::beast::http;

struct Taken {
  http::Request req;
  std::vector<transport::Header::Field> fields;

  bool operator==(const Taken& o) const {
    if (req.method != o.req.method || req.target != o.req.target || req.version != o.req.version ||
        req.body != o.req.body || fields.size() != o.fields.size()) {
      return false;
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != o.fields[i].key || fields[i].values != o.fields[i].values) return false;
    }
    return true;
  }
};

struct Read {
  std::vector<Taken> taken;
  int refused = 0;  // the status of the refusal that ended the connection; 0 when none did

  bool operator==(const Read& o) const { return taken == o.taken && refused == o.refused; }
};

// The status the connection answers a parser error with.
inline int StatusOf(const boost::system::error_code& ec, const http::RequestParser& p) {
  if (ec == bhttp::error::header_limit) return 431;
  return p.coding_not_implemented() ? 501 : 400;
}

inline int StatusOf(http::StartMend::Kind kind) {
  switch (kind) {
    case http::StartMend::Kind::kParse:
      return 431;
    case http::StartMend::Kind::kRefuse:
      return 400;
    case http::StartMend::Kind::kUnsupported:
      return 505;
  }
  return 0;
}

// Reads `bytes` in reads of at most `piece` bytes.
inline Read ReadConnection(std::string_view bytes, size_t piece) {
  Read out;
  std::string buf;
  size_t at = 0;
  auto more = [&] {
    if (at == bytes.size()) return false;
    const size_t n = std::min(piece, bytes.size() - at);
    buf.append(bytes.substr(at, n));
    at += n;
    return true;
  };
  http::Preamble preamble;
  for (;;) {
    Taken t;
    std::optional<http::RequestParser> p;
    p.emplace(&t.req, &t.fields, 0, preamble);
    bool checked_head = false;
    while (!p->is_done()) {
      boost::system::error_code ec;
      const size_t used = p->put(boost::asio::buffer(buf), ec);
      buf.erase(0, used);
      if (ec == bhttp::error::bad_method || ec == bhttp::error::bad_version) {
        const http::StartMend m =
            http::MendRequestStart(std::span(buf.data(), buf.size()), preamble.after_cr);
        if (m.kind != http::StartMend::Kind::kParse ||
            m.skip >= http::kMaxHeaderBytes - preamble.skipped) {
          out.refused = StatusOf(m.kind);
          return out;
        }
        buf.erase(0, m.skip);
        preamble.skipped += static_cast<uint32_t>(m.skip);
        preamble.after_cr = m.after_cr;
        t = Taken();
        p.emplace(&t.req, &t.fields, 0, preamble);
        continue;
      }
      if (ec && ec != bhttp::error::need_more) {
        out.refused = StatusOf(ec, *p);
        return out;
      }
      if (p->is_header_done() && !checked_head) {
        checked_head = true;
        if (!p->host_ok()) {
          out.refused = 400;
          return out;
        }
      }
      if (p->is_done()) break;
      if ((ec || used == 0) && !more()) return out;
    }
    out.taken.push_back(std::move(t));
    preamble = {};
  }
}

inline std::vector<std::string> Values(const Taken& t, std::string_view key) {
  for (const transport::Header::Field& f : t.fields) {
    if (f.key == key) return f.values;
  }
  return {};
}

// The codings of the Transfer-Encoding values, blanks and empty elements left out.
inline std::vector<std::string> Codings(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& v : values) {
    size_t i = 0;
    while (i <= v.size()) {
      const size_t comma = std::min(v.find(',', i), v.size());
      std::string_view e = std::string_view(v).substr(i, comma - i);
      while (!e.empty() && (e.front() == ' ' || e.front() == '\t')) e.remove_prefix(1);
      while (!e.empty() && (e.back() == ' ' || e.back() == '\t')) e.remove_suffix(1);
      if (!e.empty()) out.emplace_back(e);
      i = comma + 1;
    }
  }
  return out;
}

inline void CheckTaken(const Taken& t) {
  const std::string& what = t.req.method;
  Require(t.req.version == 10 || t.req.version == 11, "a request taken is HTTP/1.0 or 1.1", what);
  if (t.req.version == 11) {
    Require(Values(t, "Host").size() == 1, "an HTTP/1.1 request taken has one Host", what);
  }
  const std::vector<std::string> te = Values(t, "Transfer-Encoding");
  if (te.empty()) return;
  const std::vector<std::string> codings = Codings(te);
  Require(codings.size() == 1 && text::EqualFold(codings[0], "chunked"),
          "a request taken with Transfer-Encoding has chunked alone", te.front());
  Require(t.req.version == 11, "a request taken with Transfer-Encoding is HTTP/1.1", what);
  Require(Values(t, "Content-Length").empty(),
          "a request taken with Transfer-Encoding has no Content-Length", what);
}

inline void Check(std::string_view bytes) {
  const Read whole = ReadConnection(bytes, bytes.size() + 1);
  for (const Taken& t : whole.taken) CheckTaken(t);
  const size_t some = 2 + (bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]) % 29);
  for (size_t piece : {size_t{1}, some}) {
    const Read split = ReadConnection(bytes, piece);
    Require(split.taken == whole.taken,
            "a connection's requests do not depend on how its bytes come", std::to_string(piece));
    // Once it has seen part of a head, Beast waits for the head's end before it parses again:
    // a head that it would refuse at once may leave it waiting instead, when it came in parts.
    Require(split.refused == whole.refused || split.refused == 0,
            "a connection's refusal does not depend on how its bytes come", std::to_string(piece));
  }
}

}  // namespace ravelin::fuzz::http_wire
