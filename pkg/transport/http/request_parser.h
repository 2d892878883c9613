#pragma once
// Reading one request off a connection: Beast's HTTP/1.1 parser, with the request line, the
// header fields and the body kept in our own request record rather than in Beast's message.

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "pkg/transport/http/framing.h"
#include "pkg/transport/http/request.h"
#include "pkg/transport/transport.h"

namespace ravelin::transport::http {

// What came before a request line: empty lines of `skipped` bytes, which count against the
// header limit, the last of them a CR whose LF is still to come when `after_cr`.
struct Preamble {
  uint32_t skipped = 0;
  bool after_cr = false;
};

// Reads one request: the request line into `req`, the header fields grouped by canonical
// key into `fields` (in the order each key first came), the body (plain or chunked) into
// `req->body`. Trailer fields are dropped. A header block over kMaxHeaderBytes fails with
// Beast's header_limit. A body over `max_body_bytes` fails with Beast's body_limit: a
// declared length as the head ends, a chunked body at the chunk header that would pass it,
// before that chunk's data is taken; 0 is no limit.
//
// Beast frames a body by a Transfer-Encoding whose last coding is chunked and otherwise takes
// the field on trust; the parser refuses, as its head ends, every other Transfer-Encoding
// (RFC 9112 §6.1, §6.3): one whose codings are not a list, or do not end in chunked, or hold
// chunked twice, one beside a Content-Length, one in HTTP/1.0, and one with a coding before
// chunked that the server does not implement, all with Beast's bad_transfer_encoding.
class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  RequestParser(Request* req, std::vector<Header::Field>* fields, uint64_t max_body_bytes = 0,
                Preamble preamble = {});

  // Whether the client asked for "100 Continue" before it sends the body.
  bool expect_continue() const { return expect_continue_; }
  // Whether the Host fields are as RFC 9112 §3.2 asks: one with a valid value, or none in
  // HTTP/1.0.
  bool host_ok() const;
  // Whether the request was refused for a transfer coding that the server does not implement
  // (501 rather than 400).
  bool coding_not_implemented() const { return not_implemented_; }
  const Preamble& preamble() const { return preamble_; }

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::system::error_code;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target,
                       int version, error_code&) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field name, string_view name_text, string_view value,
                     error_code&) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override;
  std::size_t on_body_impl(string_view body, error_code&) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override;
  void on_finish_impl(error_code&) override {}

  Header::Field* Find(const std::string& key);

  Request* req_;
  std::vector<Header::Field>* fields_;
  std::unordered_map<std::string, size_t> index_;
  TransferCodings codings_;
  Preamble preamble_;
  uint32_t hosts_ = 0;
  bool host_valid_ = false;
  bool not_implemented_ = false;
  bool expect_continue_ = false;
};

}  // namespace ravelin::transport::http
