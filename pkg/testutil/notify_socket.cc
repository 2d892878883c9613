/*
 * Binds a Unix datagram socket for a test and hands out what arrives on it, one datagram per call,
 * waiting a bounded time for each.
 */
#include "pkg/testutil/notify_socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "pkg/testutil/eventually.h"

namespace ravelin::testutil {

NotifySocket::NotifySocket(const std::string& name) {
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  EXPECT_LT(name.size(), sizeof(addr.sun_path)) << name;
  // Leaves room for the null that ends a path; a name too long fails the test above and is cut
  // here so that the copy stays in bounds.
  const size_t size = std::min(name.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path, name.data(), size);
  // An abstract name starts with a null byte and has none at its end; a path has one there.
  socklen_t len = offsetof(sockaddr_un, sun_path) + size;
  if (name.starts_with('@')) {
    addr.sun_path[0] = '\0';
  } else {
    // Counts the ending null, already zero in addr: "/tmp/n" adds 6 + 1 to the offset, "@n" only
    // 2, since every counted byte of an abstract name belongs to it.
    ++len;
  }
  EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0) << name;
}

NotifySocket::~NotifySocket() { ::close(fd_); }

std::optional<std::string> NotifySocket::Receive() {
  pollfd p{fd_, POLLIN, 0};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(kPatience).count();
  if (::poll(&p, 1, static_cast<int>(ms)) != 1) return std::nullopt;
  char buf[4096];
  const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
  if (n < 0) return std::nullopt;
  // An empty datagram gives an empty string, not nullopt.
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace ravelin::testutil
