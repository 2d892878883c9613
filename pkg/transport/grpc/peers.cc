/*
 * Turns socket addresses into host:port text and finds that text again from grpc++'s name for a
 * peer. Set stores it at the descriptor's index, and Resolve parses the name back to that index.
 */
#include "pkg/transport/grpc/peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <string>

#include "pkg/text/unescape.h"
#include "pkg/transport/listener.h"

namespace ravelin::transport::grpc {

std::string PeerAddress(const sockaddr_storage& addr) {
  char host[INET6_ADDRSTRLEN] = {};
  int port = 0;
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    port = ntohs(in.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
      ::inet_ntop(AF_INET, &in6.sin6_addr.s6_addr[12], host, sizeof host);
    } else {
      ::inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
    }
    port = ntohs(in6.sin6_port);
  } else {
    return "";
  }
  return JoinHostPort(host, std::to_string(port));
}

void Peers::Set(int fd, std::string address) {
  if (fd < 0) return;
  std::lock_guard lock(mu_);
  // Descriptor 9 grows a table of 4 entries to 10; the gaps stay empty, which Resolve returns as
  // an unknown peer.
  if (by_fd_.size() <= static_cast<size_t>(fd)) by_fd_.resize(static_cast<size_t>(fd) + 1);
  by_fd_[static_cast<size_t>(fd)] = std::move(address);
}

std::string Peers::Resolve(std::string_view peer) const {
  for (std::string_view scheme : {"ipv4:", "ipv6:"}) {
    if (!peer.starts_with(scheme)) continue;
    // A URI: the brackets of an IPv6 host come escaped ("ipv6:%5B::1%5D:5000").
    std::string address;
    if (text::Unescape(peer.substr(scheme.size()), false, &address) != std::string_view::npos) {
      return "";
    }
    return address;
  }
  constexpr std::string_view kFd = "fd:";
  if (!peer.starts_with(kFd)) return "";
  peer.remove_prefix(kFd.size());
  size_t fd = 0;
  auto [end, ec] = std::from_chars(peer.data(), peer.data() + peer.size(), fd);
  // The whole rest must be a number: "fd:12x" stops at the x and gives empty text.
  if (ec != std::errc() || end != peer.data() + peer.size()) return "";
  std::lock_guard lock(mu_);
  // The text is copied out under the lock, since Set may move the entries when it grows the table.
  return fd < by_fd_.size() ? by_fd_[fd] : "";
}

}  // namespace ravelin::transport::grpc
