/*
 * Drives a server over one blocking loopback socket. Fill appends whatever arrives to buf_, and
 * Read and ReadBytes cut their results off its front, so bytes that arrive early, such as a second
 * pipelined answer, stay there for the next call. The constructor's receive timeout bounds each
 * wait.
 */
#include "pkg/transport/http/testing/raw_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>

#include "pkg/testutil/eventually.h"

namespace ravelin::transport::http::testing {

fsys::UniqueFd ConnectLoopback(int port) {
  fsys::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fd;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    // Closing the socket may overwrite errno, which the caller reads to learn why the connect
    // failed.
    const int why = errno;
    fd.Reset();
    errno = why;
  }
  return fd;
}

RawConn::RawConn(int port) {
  fd_ = ConnectLoopback(port).Release();
  EXPECT_GE(fd_, 0) << "connect: " << errno;
  timeval patience{static_cast<time_t>(testutil::kPatience.count()), 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
}

RawConn::~RawConn() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConn::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; SIGPIPE would end the
    // test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void RawConn::CloseWrite() { ::shutdown(fd_, SHUT_WR); }

bool RawConn::Fill() {
  std::array<char, 65536> chunk{};
  for (;;) {
    ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    // An expired SO_RCVTIMEO shows up as EAGAIN, which fails the test; an end of stream or a reset
    // below only returns false.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      ADD_FAILURE() << "nothing arrived within " << testutil::kPatience.count() << " s";
      return false;
    }
    if (n <= 0) return false;
    buf_.append(chunk.data(), static_cast<size_t>(n));
    return true;
  }
}

std::optional<Answer> RawConn::Read(bool head) {
  size_t end;
  while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill()) return std::nullopt;
  }
  Answer a;
  // Keeps the last header line's CRLF, so the loop below finds an end for each line.
  std::string_view block = std::string_view(buf_).substr(0, end + 2);
  size_t eol = block.find("\r\n");
  a.status_line = std::string(block.substr(0, eol));
  // In "HTTP/1.1 200 OK" the code sits at offsets 9 to 11; a shorter line leaves status at 0.
  if (a.status_line.size() >= 12) {
    std::from_chars(a.status_line.data() + 9, a.status_line.data() + 12, a.status);
  }
  for (size_t pos = eol + 2; pos < block.size();) {
    size_t next = block.find("\r\n", pos);
    std::string_view line = block.substr(pos, next - pos);
    size_t colon = line.find(':');
    std::string_view value = line.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    a.header.Add(line.substr(0, colon), std::string(value));
    pos = next + 2;
  }
  buf_.erase(0, end + 4);
  size_t length = 0;
  std::string_view cl = a.header.Get("Content-Length");
  std::from_chars(cl.data(), cl.data() + cl.size(), length);
  // The answer to a HEAD may announce a length yet carries no body, so waiting for one would
  // swallow the next answer.
  if (!head) {
    while (buf_.size() < length) {
      if (!Fill()) return std::nullopt;
    }
    a.body = buf_.substr(0, length);
    buf_.erase(0, length);
  }
  return a;
}

std::string RawConn::ReadBytes(size_t n) {
  while (buf_.size() < n && Fill()) {
  }
  std::string out = buf_.substr(0, n);
  buf_.erase(0, out.size());
  return out;
}

// Bytes still in buf_ count as sent, so they give false without a receive.
bool RawConn::Closed() { return buf_.empty() && !Fill(); }

int PortOf(std::string_view endpoint) {
  int port = 0;
  std::string_view digits = endpoint.substr(endpoint.rfind(':') + 1);
  std::from_chars(digits.data(), digits.data() + digits.size(), port);
  return port;
}

}  // namespace ravelin::transport::http::testing
