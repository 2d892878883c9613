#pragma once
// Opening a server's listening socket from a network and an address as operators write them
// ("tcp", ":8000"), with the failures worded as they know them from Go tools:
// "listen tcp 127.0.0.1:8000: bind: address already in use".
//
// Never sets SO_REUSEPORT: a second server on the same address must fail, not share it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/errors/error.h"

namespace ravelin::transport {

// An open listening socket. Closing it (destruction) also removes the file of a Unix socket.
class Listener {
 public:
  Listener() = default;
  Listener(int fd, std::string address, std::optional<int> port, std::string unix_path)
      : fd_(fd), address_(std::move(address)), port_(port), unix_path_(std::move(unix_path)) {}
  Listener(Listener&& other) noexcept { *this = std::move(other); }
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() { Close(); }

  int fd() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it from then on.
  int Release() { return std::exchange(fd_, -1); }
  void Close();

  // The local address: "host:port" (an IPv6 host in brackets) or a Unix socket's path.
  const std::string& address() const { return address_; }
  // The local TCP port; nothing for a listener of any other kind.
  std::optional<int> port() const { return port_; }

 private:
  int fd_ = -1;
  std::string address_;
  std::optional<int> port_;
  std::string unix_path_;
};

// Opens a listening socket. `network` is "tcp" (IPv4 and IPv6; an unspecified host listens
// on both where the host has IPv6), "tcp4", "tcp6", or "unix"/"unixpacket" (a socket file);
// `address` is "host:port" for TCP, where the host may be empty, an IP address or a name, and
// the port a number or a service name. Failures read "listen NETWORK ADDRESS: ...", such as
// "listen tcp 127.0.0.1: address 127.0.0.1: missing port in address",
// "listen tcp 127.0.0.1:8000: bind: address already in use" and
// "listen udp: unknown network udp".
Result<Listener> Listen(std::string_view network, std::string_view address);

// Splits "host:port", "[host]:port" or ":port"; failures read "address ADDR: WHY".
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport);

// "host:port", with an IPv6 host (one holding a colon) in brackets.
std::string JoinHostPort(std::string_view host, std::string_view port);

// The address of the other end of the connected socket `fd`, as "host:port"; "unix" for a
// Unix socket; empty when it cannot be asked.
std::string PeerAddress(int fd);

// The URL at which a server listening at `listen_address` (as configured) on `listener` is
// reached: "SCHEME://HOST:PORT". A listen host that is empty or unspecified ("0.0.0.0",
// "::") gives way to an address of this node: the first global unicast address of the
// lowest-numbered interface that is up, else 127.0.0.1. A listener without a port fails
// with "failed to extract port: ADDRESS".
Result<std::string> EndpointURL(std::string_view scheme, std::string_view listen_address,
                                const Listener& listener);

}  // namespace ravelin::transport
