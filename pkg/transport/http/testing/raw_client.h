#pragma once
// Test helper: a plain TCP connection to a server on 127.0.0.1, for requests a real client
// would not send (pipelined, malformed, oversized) and for reading answers byte by byte.

#include <optional>
#include <string>
#include <string_view>

#include "pkg/fsys/unique_fd.h"
#include "pkg/transport/transport.h"

namespace ravelin::transport::http::testing {

struct Answer {
  int status = 0;
  std::string status_line;
  Header header;
  std::string body;
};

class RawConn {
 public:
  // Connects; fails the test when it cannot.
  explicit RawConn(int port);
  ~RawConn();
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  // Sends all of `bytes`; false when the server has closed or reset the connection.
  bool Send(std::string_view bytes);
  // Closes the sending side only.
  void CloseWrite();
  // Reads one answer, its body by Content-Length (none for the answer to a HEAD request);
  // nothing when the connection ends first or nothing arrives within the test patience.
  std::optional<Answer> Read(bool head = false);
  // Reads exactly `n` bytes; fewer when the connection ends first.
  std::string ReadBytes(size_t n);
  // True when the server closes the connection without sending anything more.
  bool Closed();

 private:
  bool Fill();  // reads more into buf_; false at the end of the connection

  int fd_ = -1;
  std::string buf_;
};

// The port of an endpoint URL such as "http://127.0.0.1:8000".
int PortOf(std::string_view endpoint);

// A TCP socket connected to 127.0.0.1:`port`; none (get() is -1, errno says why) when
// nothing accepts there.
fsys::UniqueFd ConnectLoopback(int port);

}  // namespace ravelin::transport::http::testing
