#pragma once
// Writing an answer's bytes: status line, header block, body.

#include <string>
#include <string_view>

#include "pkg/transport/transport.h"

namespace ravelin::transport::http {

// What the answer says about the connection.
enum class ConnectionField { kNone, kClose, kKeepAlive };

// Appends to `out` an HTTP/1.1 answer with `status` (500 for a code outside 100–999), the
// fields of `header`, a Date field unless `header` has one, Content-Length, the Connection
// field, and `body` unless `head` (the answer to a HEAD request, which has the length but no
// body). Fields that no header name could hold are left out, line breaks in values become
// blanks, and Content-Length, Connection and Transfer-Encoding are the server's own.
void AppendAnswer(std::string* out, int status, const Header& header, std::string_view body,
                  ConnectionField connection, bool head);

}  // namespace ravelin::transport::http
