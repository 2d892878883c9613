#include "pkg/transport/http/request_parser.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "pkg/text/fold.h"

namespace ravelin::transport::http {
namespace {

namespace bhttp = boost::beast::http;

// Bodies grow as they arrive; a declared length reserves at most this much up front, so a
// length that is never sent costs nothing.
constexpr uint64_t kMaxBodyReserve = 1 << 20;
// Past that, a body with a declared length grows in one step to it, up to this many times
// what has come: a body of megabytes is copied once rather than at each doubling (a 5 MB
// body: 1 MB copied instead of 7, into 5 MB of fresh pages instead of 15), and its room stays
// within a few times what the client has sent.
constexpr uint64_t kBodyGrowth = 8;
// Fields are grouped by a linear search up to this many, by an index beyond.
constexpr size_t kLinearFields = 32;
// The room a request's fields get with the first of them.
constexpr size_t kFirstFields = 8;

}  // namespace

RequestParser::RequestParser(Request* req, std::vector<Header::Field>* fields,
                             uint64_t max_body_bytes, Preamble preamble)
    : req_(req), fields_(fields), preamble_(preamble) {
  header_limit(kMaxHeaderBytes - std::min(preamble.skipped, kMaxHeaderBytes));
  // No limit is the largest one. Not boost::none: Beast 1.74 compares a body's length with
  // the optional limit itself, and every length is greater than an empty optional.
  body_limit(max_body_bytes > 0 ? max_body_bytes : std::numeric_limits<std::uint64_t>::max());
}

void RequestParser::on_request_impl(bhttp::verb, string_view method, string_view target,
                                    int version, error_code& ec) {
  // A request line right after a CR that began an empty line: a bare CR.
  if (preamble_.after_cr) {
    ec = bhttp::error::bad_method;
    return;
  }
  req_->method.assign(method.data(), method.size());
  req_->target.assign(target.data(), target.size());
  req_->version = version;
}

void RequestParser::on_field_impl(bhttp::field name, string_view name_text, string_view value,
                                  error_code&) {
  if (is_header_done()) return;
  std::string_view v(value.data(), value.size());
  switch (name) {
    case bhttp::field::expect:
      if (text::EqualFold(v, "100-continue")) expect_continue_ = true;
      break;
    case bhttp::field::host:
      ++hosts_;
      host_valid_ = ValidHost(v);
      break;
    case bhttp::field::transfer_encoding:
      codings_.Add(v);
      break;
    default:
      break;
  }
  std::string key = CanonicalHeaderKey(std::string_view(name_text.data(), name_text.size()));
  if (Header::Field* f = Find(key)) {
    f->values.emplace_back(v);
    return;
  }
  // Room for a usual request's fields and the few that the server's middleware adds, so
  // that the list is not grown and moved field by field.
  if (fields_->empty()) fields_->reserve(kFirstFields);
  fields_->emplace_back(std::move(key), std::string(v));
  if (!index_.empty()) {
    index_.emplace(fields_->back().key, fields_->size() - 1);
  } else if (fields_->size() > kLinearFields) {
    for (size_t i = 0; i < fields_->size(); ++i) index_.emplace((*fields_)[i].key, i);
  }
}

bool RequestParser::host_ok() const {
  return hosts_ == 1 ? host_valid_ : hosts_ == 0 && req_->version < 11;
}

void RequestParser::on_header_impl(error_code& ec) {
  using Verdict = TransferCodings::Verdict;
  const Verdict verdict = codings_.verdict();
  if (verdict == Verdict::kNone) return;
  // Beast must frame the body by its chunks too; a Content-Length beside them, or an
  // HTTP/1.0 peer, which may not know chunked, makes the framing doubtful.
  if (verdict == Verdict::kMalformed || !chunked() || content_length() || req_->version < 11) {
    ec = bhttp::error::bad_transfer_encoding;
    return;
  }
  if (verdict == Verdict::kNotImplemented) {
    not_implemented_ = true;
    ec = bhttp::error::bad_transfer_encoding;
  }
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) {
  if (length) req_->body.reserve(std::min(*length, kMaxBodyReserve));
}

std::size_t RequestParser::on_body_impl(string_view body, error_code&) {
  std::string& whole = req_->body;
  if (const auto declared = content_length();
      declared && whole.size() + body.size() > whole.capacity()) {
    whole.reserve(std::min(*declared, (whole.size() + body.size()) * kBodyGrowth));
  }
  whole.append(body.data(), body.size());
  return body.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code&) {
  req_->body.append(body.data(), body.size());
  return body.size();
}

Header::Field* RequestParser::Find(const std::string& key) {
  if (!index_.empty()) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &(*fields_)[it->second];
  }
  for (Header::Field& f : *fields_) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

}  // namespace ravelin::transport::http
