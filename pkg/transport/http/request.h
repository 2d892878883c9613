#pragma once
// One HTTP request as the server hands it to a route, the size its header block may have,
// and the HTTP transport record.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/transport/transport.h"

namespace ravelin::transport::http {

// The largest request header block, request line included; beyond it the answer is 431.
inline constexpr uint32_t kMaxHeaderBytes = 1 << 20;

// The path variables of the matched route: name and percent-decoded value, in template order.
using Vars = std::vector<std::pair<std::string, std::string>>;

// The request line and the body; the header fields are the request header set of the
// transport record.
struct Request {
  std::string method;
  // The request target as sent ("/ipvs/cluster/abc?x=1").
  std::string target;
  // 10 for HTTP/1.0, 11 for HTTP/1.1.
  int version = 11;
  // The whole body, read before the route runs.
  std::string body;
  // The client's address, the same for every request of a connection.
  std::string peer{};

  // The target's path, percent-encoded as sent.
  std::string_view path() const { return std::string_view(target).substr(0, PathEnd()); }
  // The target's query without the "?"; empty when there is none.
  std::string_view raw_query() const {
    size_t end = PathEnd();
    return end < target.size() ? std::string_view(target).substr(end + 1) : std::string_view();
  }

 private:
  size_t PathEnd() const { return std::min(target.find('?'), target.size()); }
};

// The HTTP transport record: the common fields, the request and the matched path template.
class Transport final : public Transporter {
 public:
  Transport(std::string endpoint, std::string path_template, Header request_header,
            const Request* request)
      : Transporter(Kind::kHTTP, std::move(endpoint), path_template, std::move(request_header),
                    Header(Header::KeyForm::kCanonical)),
        path_template_(std::move(path_template)),
        request_(request) {}

  const Request& request() const { return *request_; }
  std::string_view peer() const override { return request_->peer; }
  const std::string& path_template() const { return path_template_; }

 private:
  std::string path_template_;
  const Request* request_;
};

}  // namespace ravelin::transport::http
