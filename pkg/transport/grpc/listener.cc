/*
 * Turns a network name and an address text into a listening TCP socket and accepts connections
 * from it. Listen splits the text, resolves it to one socket address, binds and listens, then asks
 * the kernel what was really bound. From that answer it builds two texts: the bound address, and
 * an endpoint in which a wildcard host is replaced by an address of this node. The Listener owns
 * the descriptor from then on; a move hands it over and the destructor closes it.
 */
#include "pkg/transport/grpc/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <optional>
#include <utility>

#include "pkg/fsys/errno_text.h"

namespace ravelin::transport::grpc {
namespace {

// The host has its brackets removed. Either part may be empty; Resolve gives the empty ones their
// meaning.
struct HostPort {
  std::string host;
  std::string port;
};

// "host:port", "[host]:port" or ":port"; the texts of the failures are the address errors
// operators know from Go tools.
Result<HostPort> SplitHostPort(std::string_view address) {
  auto fail = [&](std::string_view why) {
    return Fail(fmt::format("address {}: {}", address, why));
  };
  // The last colon splits, so "[::1]:80" gives "[::1]" and "80". A bare "::1" gives the host ":",
  // which still holds a colon and is refused below.
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  std::string_view host = address.substr(0, colon);
  if (!host.empty() && host.front() == '[') {
    // A lone "[" fails here too, so the host has at least two characters when the brackets are cut
    // off and size() - 2 cannot wrap.
    if (host.back() != ']') return fail("missing ']' in address");
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return fail("too many colons in address");
  }
  if (host.find_first_of("[]") != std::string_view::npos) return fail("unexpected '[' in address");
  return HostPort{std::string(host), std::string(address.substr(colon + 1))};
}

std::string JoinHostPort(std::string_view host, int port) {
  // A colon in the host marks IPv6: "::1" and 80 become "[::1]:80", which SplitHostPort can take
  // apart again.
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

std::string HostText(const sockaddr_storage& sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(sa).sin6_addr, buf, sizeof buf);
  } else {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(sa).sin_addr, buf, sizeof buf);
  }
  return buf;
}

int PortOf(const sockaddr_storage& sa) {
  return sa.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6&>(sa).sin6_port)
                                  : ntohs(reinterpret_cast<const sockaddr_in&>(sa).sin_port);
}

bool Unspecified(const sockaddr_storage& sa) {
  if (sa.ss_family == AF_INET6) {
    return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6&>(sa).sin6_addr);
  }
  return reinterpret_cast<const sockaddr_in&>(sa).sin_addr.s_addr == htonl(INADDR_ANY);
}

// A unicast address that other hosts can route to: not loopback, link-local, multicast or
// unspecified.
bool GlobalUnicast(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
    return a != 0 && (a >> 24) != 127 && (a >> 16) != 0xA9FE && (a >> 28) != 0xE && a != 0xFFFFFFFF;
  }
  if (sa->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    return !IN6_IS_ADDR_UNSPECIFIED(&a) && !IN6_IS_ADDR_LOOPBACK(&a) &&
           !IN6_IS_ADDR_LINKLOCAL(&a) && !IN6_IS_ADDR_MULTICAST(&a);
  }
  return false;
}

// An address of this node for an endpoint URL: the first global unicast address of the up
// interface with the lowest index, IPv4 before IPv6; the loopback address when there is none.
std::string NodeHost() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "127.0.0.1";
  std::optional<std::pair<unsigned, std::string>> best;  // (rank, host)
  for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    // getifaddrs may list an interface without an address, so the pointer is tested before the
    // family is read.
    if (ifa->ifa_addr == nullptr || (ifa->ifa_flags & IFF_UP) == 0) continue;
    if (!GlobalUnicast(ifa->ifa_addr)) continue;
    unsigned index = ::if_nametoindex(ifa->ifa_name);
    // Interface 2 ranks 4 for IPv4 and 5 for IPv6, interface 3 ranks 6 and 7. The interface
    // therefore decides first, and the family only within it.
    unsigned rank = index * 2 + (ifa->ifa_addr->sa_family == AF_INET6 ? 1 : 0);
    // On an equal rank the address listed first stays.
    if (best && best->first <= rank) continue;
    sockaddr_storage ss{};
    std::memcpy(&ss, ifa->ifa_addr,
                ifa->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    best.emplace(rank, HostText(ss));
  }
  ::freeifaddrs(list);
  return best ? best->second : "127.0.0.1";
}

struct Target {
  sockaddr_storage addr{};
  socklen_t len = 0;
  bool v6only = false;
};

// `ip` is already in network byte order, while `port` is in host order. Resolve has checked the
// port's range, so the cast loses nothing.
Target V4(in_addr ip, int port) {
  Target t;
  auto& a = reinterpret_cast<sockaddr_in&>(t.addr);
  a.sin_family = AF_INET;
  a.sin_addr = ip;
  a.sin_port = htons(static_cast<uint16_t>(port));
  t.len = sizeof(sockaddr_in);
  return t;
}

Target V6(const in6_addr& ip, int port, bool v6only) {
  Target t;
  auto& a = reinterpret_cast<sockaddr_in6&>(t.addr);
  a.sin6_family = AF_INET6;
  a.sin6_addr = ip;
  a.sin6_port = htons(static_cast<uint16_t>(port));
  t.len = sizeof(sockaddr_in6);
  t.v6only = v6only;
  return t;
}

// Tests by opening a socket and closing it again; any failure to open counts as no IPv6.
bool KernelHasIPv6() {
  int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  ::close(probe);
  return true;
}

// Where to bind: the host resolved within the network's address family. An empty host, and
// "::" of "tcp", is every address: IPv6 taking IPv4 too, when the kernel has IPv6.
Result<Target> Resolve(std::string_view network, const HostPort& hp, std::string_view address) {
  int family = network == "tcp4" ? AF_INET : network == "tcp6" ? AF_INET6 : AF_UNSPEC;
  int port = 0;
  // An empty port stays 0, which lets the kernel choose a free one at bind.
  if (!hp.port.empty()) {
    auto [end, ec] = std::from_chars(hp.port.data(), hp.port.data() + hp.port.size(), port);
    // from_chars stops at the first character that is no digit, so "80x" parses as 80 and only the
    // end check refuses it. Service names such as "http" are refused as well.
    if (ec != std::errc() || end != hp.port.data() + hp.port.size() || port < 0 || port > 65535) {
      return Fail(fmt::format("address {}: invalid port", address));
    }
  }
  if (hp.host.empty()) {
    if (family == AF_INET6 || (family == AF_UNSPEC && KernelHasIPv6())) {
      // ":8080" becomes [::]:8080, which takes IPv4 too for "tcp" but IPv6 alone for "tcp6".
      return V6(in6addr_any, port, family == AF_INET6);
    }
    return V4(in_addr{htonl(INADDR_ANY)}, port);
  }
  // An address literal is taken as it is, in its own family.
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, hp.host.c_str(), &v4) == 1) {
    if (family == AF_INET6)
      return Fail(fmt::format("address {}: no suitable address found", hp.host));
    return V4(v4, port);
  }
  if (::inet_pton(AF_INET6, hp.host.c_str(), &v6) == 1) {
    if (family == AF_INET)
      return Fail(fmt::format("address {}: no suitable address found", hp.host));
    // Only "::" under "tcp" also takes IPv4; "::1", or "::" under "tcp6", is bound for IPv6 alone.
    return V6(v6, port, !(family == AF_UNSPEC && IN6_IS_ADDR_UNSPECIFIED(&v6)));
  }
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  std::string port_text = std::to_string(port);
  int rc = ::getaddrinfo(hp.host.c_str(), port_text.c_str(), &hints, &res);
  if (rc != 0) {
    if (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_ADDRFAMILY) {
      return Fail(fmt::format("lookup {}: no such host", hp.host));
    }
    return Fail(fmt::format("lookup {}: {}", hp.host, ::gai_strerror(rc)));
  }
  // A host name: its IPv4 address first, as a name that has both is most often meant for
  // IPv4 clients.
  const addrinfo* pick = nullptr;
  // The first IPv4 entry ends the search. Until then the first IPv6 entry is remembered as the
  // fallback.
  for (const addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      pick = ai;
      break;
    }
    if (pick == nullptr && ai->ai_family == AF_INET6) pick = ai;
  }
  Target t;
  if (pick != nullptr) {
    // The address is copied out because freeaddrinfo releases the memory that `pick` points into.
    std::memcpy(&t.addr, pick->ai_addr, pick->ai_addrlen);
    t.len = pick->ai_addrlen;
    t.v6only = true;
  }
  ::freeaddrinfo(res);
  if (pick == nullptr) return Fail(fmt::format("address {}: no suitable address found", hp.host));
  return t;
}

}  // namespace

Result<Listener> Listener::Listen(std::string_view network, std::string_view address) {
  if (network == "unix" || network == "unixpacket") {
    return Fail(fmt::format("failed to extract port: {}", address));
  }
  if (network != "tcp" && network != "tcp4" && network != "tcp6") {
    return Fail(fmt::format("listen {}: unknown network {}", network, network));
  }
  auto hp = SplitHostPort(address);
  if (!hp) return Fail(fmt::format("listen {}: {}", network, hp.error().Text()));
  auto target = Resolve(network, *hp, address);
  if (!target) return Fail(fmt::format("listen {}: {}", network, target.error().Text()));

  // The error number comes in as an argument, since close may overwrite errno; the failure paths
  // below save it before they close the socket.
  auto fail = [&](std::string_view op, int err) {
    return Fail(fmt::format("listen {} {}: {}: {}", network, address, op, fsys::ErrnoText(err)));
  };
  int fd = ::socket(target->addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket", errno);
  int on = 1;
  // The option is set both ways rather than left alone, because the system-wide default can be
  // either. It has to be set before bind.
  int v6only = target->v6only ? 1 : 0;
  // SO_REUSEADDR only lets a restarted server bind while old connections linger in
  // TIME_WAIT; a live listener still refuses a second bind.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (target->addr.ss_family == AF_INET6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&target->addr), target->len) != 0) {
    int err = errno;
    ::close(fd);
    return fail("bind", err);
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    return fail("listen", err);
  }
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    int err = errno;
    ::close(fd);
    return fail("getsockname", err);
  }
  int port = PortOf(local);
  std::string host = HostText(local);
  std::string endpoint = JoinHostPort(Unspecified(local) ? NodeHost() : host, port);
  return Listener(fd, JoinHostPort(host, port), std::move(endpoint));
}

// The source is left with -1, so its destructor closes nothing.
Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      address_(std::move(other.address_)),
      endpoint_(std::move(other.endpoint_)) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  // Without this test a self-assignment would close the descriptor and keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    address_ = std::move(other.address_);
    endpoint_ = std::move(other.endpoint_);
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

// Returns a descriptor that the caller must close, or -1 with errno as accept4 left it. The
// listening socket is non-blocking, so -1 also means that no connection is waiting. The flags are
// given again because Linux does not pass them on from the listening socket.
int Listener::Accept() const {
  int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return -1;
  // TCP_NODELAY sends small writes at once instead of holding them back until earlier data is
  // acknowledged.
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace ravelin::transport::grpc
