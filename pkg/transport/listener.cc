/*
 * Opens TCP and Unix listening sockets and converts between socket addresses and text. For TCP,
 * the address is split, its port and host are resolved, and the result decides the socket's family
 * before it is bound; for Unix, the address is the path of the socket file. A Listener owns the
 * descriptor from its creation, so an early return closes it. The address helpers also serve the
 * functions that name a peer or build the URL a server is reached at.
 */
#include "pkg/transport/listener.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <vector>

#include "pkg/fsys/errno_text.h"

namespace ravelin::transport {
namespace {

// The kernel caps the backlog at net.core.somaxconn, so asking for the most takes that cap.
constexpr int kBacklog = 65535;

Error AddrError(std::string_view addr, std::string_view why) {
  return Error(fmt::format("address {}: {}", addr, why));
}

// A socket address of either IP family.
struct IPAddr {
  // Zeroed, so that fields nobody sets, such as the port or the IPv6 scope, read as 0, and an
  // unset address has family AF_UNSPEC.
  sockaddr_storage storage{};
  socklen_t len = 0;
  int family() const { return storage.ss_family; }
};

// The text of an IP address, with the zone of a scoped IPv6 address ("fe80::1%eth0").
std::string IPText(const sockaddr* sa) {
  std::array<char, INET6_ADDRSTRLEN> buf{};
  if (sa->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf.data(),
                buf.size());
    return buf.data();
  }
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
  ::inet_ntop(AF_INET6, &in6->sin6_addr, buf.data(), buf.size());
  std::string text = buf.data();
  // An interface that has no name any more is shown by its number, as in "fe80::1%7", a form that
  // ParseIP also reads.
  if (in6->sin6_scope_id != 0) {
    std::array<char, IF_NAMESIZE> name{};
    if (::if_indextoname(in6->sin6_scope_id, name.data()) != nullptr) {
      text += '%';
      text += name.data();
    } else {
      text += fmt::format("%{}", in6->sin6_scope_id);
    }
  }
  return text;
}

// Takes anything but AF_INET for IPv6, so callers must rule out other families first, as
// PeerAddress does.
int PortOf(const sockaddr* sa) {
  return sa->sa_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in*>(sa)->sin_port)
                                  : ntohs(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_port);
}

// A literal IPv4 or IPv6 address (an IPv6 one may carry a zone).
std::optional<IPAddr> ParseIP(const std::string& host) {
  IPAddr a;
  auto* in4 = reinterpret_cast<sockaddr_in*>(&a.storage);
  if (::inet_pton(AF_INET, host.c_str(), &in4->sin_addr) == 1) {
    in4->sin_family = AF_INET;
    a.len = sizeof(sockaddr_in);
    return a;
  }
  std::string addr = host;
  std::string zone;
  if (size_t pct = host.find('%'); pct != std::string::npos) {
    addr = host.substr(0, pct);
    zone = host.substr(pct + 1);
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
  if (::inet_pton(AF_INET6, addr.c_str(), &in6->sin6_addr) != 1) return std::nullopt;
  in6->sin6_family = AF_INET6;
  if (!zone.empty()) {
    // A zone is tried as an interface name first and as a number second: "eth0" gives that
    // interface's index, and "7" gives 7 unless an interface bears that name.
    unsigned index = ::if_nametoindex(zone.c_str());
    if (index == 0) {
      unsigned long n = 0;
      auto [end, ec] = std::from_chars(zone.data(), zone.data() + zone.size(), n);
      // The number must span the whole zone and fit an unsigned int, so "7x" makes the text no IP
      // address at all, and ResolveHost then looks it up as a name.
      if (ec != std::errc() || end != zone.data() + zone.size() || n > UINT_MAX) {
        return std::nullopt;
      }
      index = static_cast<unsigned>(n);
    }
    in6->sin6_scope_id = index;
  }
  a.len = sizeof(sockaddr_in6);
  return a;
}

bool Unspecified(const IPAddr& a) {
  if (a.family() == AF_INET) {
    // INADDR_ANY is 0, which is the same in either byte order, so no conversion is needed.
    return reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_addr.s_addr == INADDR_ANY;
  }
  return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_addr);
}

// Tells whether an IPv6 address merely wraps an IPv4 one, such as ::ffff:10.0.0.1. ResolveHost
// counts these as IPv4: "tcp4" takes them and "tcp6" refuses them.
bool V4Mapped(const IPAddr& a) {
  return a.family() == AF_INET6 &&
         IN6_IS_ADDR_V4MAPPED(&reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_addr);
}

// A port number, or the port of a service name for `network`.
Result<int> LookupPort(std::string_view network, const std::string& port) {
  // Port 0 lets the kernel choose a free port at bind; ListenTCP reads the chosen one back
  // afterwards.
  if (port.empty()) return 0;
  std::string_view digits = port;
  bool negative = false;
  // The sign is taken off by hand so that "+80" means 80, while "-1" is reported as an invalid
  // port and not looked up as a service name.
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    long n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // A number too long for n fails in from_chars, so it gets the same error as 65536 does.
    if (ec != std::errc() || negative || n > 65535) {
      return Fail(AddrError(port, "invalid port"));
    }
    return static_cast<int>(n);
  }
  servent entry{};
  servent* found = nullptr;
  // Holds the strings that the found entry points to, so it has to live as long as the entry is
  // used.
  std::array<char, 1024> buf{};
  ::getservbyname_r(port.c_str(), "tcp", &entry, buf.data(), buf.size(), &found);
  if (found == nullptr) return Fail(fmt::format("lookup {}/{}: unknown port", network, port));
  // s_port is an int that holds the port in network byte order, hence the narrowing to 16 bits
  // before the swap.
  return static_cast<int>(ntohs(static_cast<uint16_t>(found->s_port)));
}

// The address `host` stands for on `network`; an empty host gives nothing (any address).
Result<std::optional<IPAddr>> ResolveHost(std::string_view network, const std::string& host) {
  if (host.empty()) return std::optional<IPAddr>();
  auto suits = [&](const IPAddr& a) {
    if (network == "tcp4") return a.family() == AF_INET || V4Mapped(a);
    if (network == "tcp6") return a.family() == AF_INET6 && !V4Mapped(a);
    return true;
  };
  if (std::optional<IPAddr> ip = ParseIP(host)) {
    if (!suits(*ip)) return Fail(AddrError(host, "no suitable address found"));
    return ip;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo would list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    // EAI_NODATA means that the name exists but has no address; to the operator both cases read
    // the same.
    std::string why = rc == EAI_NONAME || rc == EAI_NODATA ? "no such host" : ::gai_strerror(rc);
    return Fail(fmt::format("lookup {}: {}", host, why));
  }
  // IPv4 first when the network takes both, as a listener is reached that way most often.
  std::optional<IPAddr> v4, other;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    IPAddr a;
    // Copied out because the list is freed before the choice is returned.
    std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
    a.len = ai->ai_addrlen;
    if (!suits(a)) continue;
    // Keeps the first suitable address of each family, in the resolver's order. On "tcp6" v4 stays
    // empty, since suits has already dropped the IPv4 entries.
    if (a.family() == AF_INET && !v4) v4 = a;
    if (a.family() == AF_INET6 && !other) other = a;
  }
  ::freeaddrinfo(list);
  if (v4) return v4;
  if (other) return other;
  return Fail(AddrError(host, "no suitable address found"));
}

// Asks the kernel instead of repeating the configured address, so a listener opened on port 0
// reports the port it really got. Gives an empty string when the kernel cannot say.
std::string LocalAddress(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  const auto* sa = reinterpret_cast<const sockaddr*>(&ss);
  return JoinHostPort(IPText(sa), std::to_string(PortOf(sa)));
}

Result<Listener> ListenTCP(std::string_view network, std::string_view address) {
  auto failed = [&](const Error& e) {
    return Fail(e.Prefixed(fmt::format("listen {} {}: ", network, address)));
  };
  auto hp = SplitHostPort(address);
  if (!hp) return failed(hp.error());
  auto port = LookupPort(network, hp->second);
  if (!port) return failed(port.error());
  auto resolved = ResolveHost(network, hp->first);
  if (!resolved) return failed(resolved.error());

  IPAddr addr;
  bool v6only = network == "tcp6";
  // Any address on "tcp" is IPv6 and IPv4 on one socket.
  bool dual_stack = network == "tcp" && (!*resolved || Unspecified(**resolved));
  if (*resolved && !dual_stack) {
    addr = **resolved;
  } else if (network == "tcp4") {
    addr.storage.ss_family = AF_INET;
    addr.len = sizeof(sockaddr_in);
  } else {
    addr.storage.ss_family = AF_INET6;
    addr.len = sizeof(sockaddr_in6);
  }
  // The address as the failures name it: the resolved IP, or none for an empty host.
  std::string shown = JoinHostPort(
      *resolved ? IPText(reinterpret_cast<const sockaddr*>(&(*resolved)->storage)) : "",
      std::to_string(*port));
  auto sys_failed = [&](std::string_view call, int err) {
    return Fail(fmt::format("listen {} {}: {}: {}", network, shown, call, fsys::ErrnoText(err)));
  };

  int fd = ::socket(addr.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 && errno == EAFNOSUPPORT && dual_stack) {
    // No IPv6 on this host: any address is then any IPv4 address.
    addr = IPAddr();
    addr.storage.ss_family = AF_INET;
    addr.len = sizeof(sockaddr_in);
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  if (fd < 0) return sys_failed("socket", errno);
  // Owns the descriptor during setup, so each failure below closes it. errno is read as an
  // argument of sys_failed, before that close can change it.
  Listener listener(fd, "", std::nullopt, "");
  // The port goes in only now, because the fallback above may have replaced the address and its
  // family, and the field's place depends on the family.
  if (addr.family() == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&addr.storage)->sin_port = htons(static_cast<uint16_t>(*port));
  } else {
    reinterpret_cast<sockaddr_in6*>(&addr.storage)->sin6_port = htons(static_cast<uint16_t>(*port));
    // Set both ways and before bind, since the default follows a system setting. IPv4 clients
    // reach a dual-stack socket, or one bound to an IPv4-mapped address, only with this off.
    int only = v6only ? 1 : 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof(only));
  }
  // Lets a restarted server bind while connections of the old one linger in TIME_WAIT; it
  // does not let two listeners share the port.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr.storage), addr.len) != 0) {
    return sys_failed("bind", errno);
  }
  if (::listen(fd, kBacklog) != 0) return sys_failed("listen", errno);
  std::string local = LocalAddress(fd);
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  int bound_port = PortOf(reinterpret_cast<const sockaddr*>(&ss));
  // Release leaves the setup listener without a descriptor, so its destructor does not close the
  // socket that the returned one now owns.
  return Listener(listener.Release(), std::move(local), bound_port, "");
}

Result<Listener> ListenUnix(std::string_view network, std::string_view address) {
  auto sys_failed = [&](std::string_view call, int err) {
    return Fail(fmt::format("listen {} {}: {}: {}", network, address, call, fsys::ErrnoText(err)));
  };
  sockaddr_un sun{};
  sun.sun_family = AF_UNIX;
  // The path needs room for a terminating null, so one that fills sun_path completely is refused
  // too, worded as a bind failure.
  if (address.size() >= sizeof(sun.sun_path)) return sys_failed("bind", EINVAL);
  std::memcpy(sun.sun_path, address.data(), address.size());
  int type = network == "unix" ? SOCK_STREAM : SOCK_SEQPACKET;
  int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return sys_failed("socket", errno);
  // Carries no path to remove yet: if bind fails because the file exists, that file belongs to
  // someone else and must survive.
  Listener listener(fd, std::string(address), std::nullopt, "");
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sun), sizeof(sun)) != 0) {
    return sys_failed("bind", errno);
  }
  // From here on the socket file is ours, and closing the listener removes it.
  listener = Listener(listener.Release(), std::string(address), std::nullopt, std::string(address));
  // A failure here destroys the listener, which by now also removes the socket file that bind
  // created.
  if (::listen(fd, kBacklog) != 0) return sys_failed("listen", errno);
  return listener;
}

bool GlobalUnicast(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
    bool loopback = (a >> 24) == 127;
    bool link_local = (a >> 16) == 0xA9FE;  // 169.254/16
    bool multicast = (a >> 28) == 0xE;
    return a != 0 && a != 0xFFFFFFFF && !loopback && !link_local && !multicast;
  }
  if (sa->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    return !IN6_IS_ADDR_UNSPECIFIED(&a) && !IN6_IS_ADDR_LOOPBACK(&a) &&
           !IN6_IS_ADDR_LINKLOCAL(&a) && !IN6_IS_ADDR_MULTICAST(&a);
  }
  return false;
}

// The first global unicast address of the lowest-numbered interface that is up.
std::string NodeAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "127.0.0.1";
  std::string best;
  unsigned best_index = UINT_MAX;
  for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    // An interface entry without an address has a null ifa_addr.
    if (ifa->ifa_addr == nullptr || (ifa->ifa_flags & IFF_UP) == 0) continue;
    if (!GlobalUnicast(ifa->ifa_addr)) continue;
    unsigned index = ::if_nametoindex(ifa->ifa_name);
    // Strictly less, so later addresses of the same interface do not replace its first one.
    if (index < best_index) {
      best_index = index;
      best = IPText(ifa->ifa_addr);
    }
  }
  ::freeifaddrs(list);
  return best.empty() ? "127.0.0.1" : best;
}

}  // namespace

// Gives up its own socket and file before taking over the other's. The source is left with no
// descriptor and no path, so its destructor does nothing. The move constructor relies on this too,
// starting from the empty default members.
Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    address_ = std::move(other.address_);
    port_ = other.port_;
    unix_path_ = std::exchange(other.unix_path_, std::string());
  }
  return *this;
}

// Clears both members as it uses them, so a second call does nothing. Release takes only the
// descriptor, so a Unix listener still removes its file here after one.
void Listener::Close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!unix_path_.empty()) ::unlink(std::exchange(unix_path_, std::string()).c_str());
}

Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport) {
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";
  // The last colon is the one before the port; the checks below decide whether the rest can be a
  // host.
  size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return Fail(AddrError(hostport, kMissingPort));
  std::string_view host;
  size_t host_from = 0, port_from = 0;
  if (!hostport.empty() && hostport[0] == '[') {
    size_t end = hostport.find(']');
    if (end == std::string_view::npos) return Fail(AddrError(hostport, "missing ']' in address"));
    if (end + 1 == hostport.size()) return Fail(AddrError(hostport, kMissingPort));
    // The colon must directly follow the bracket. "[::1]:80" has ']' at 4 and its last colon at 5,
    // so the host is "::1"; "[::1]:80:90" has too many colons, and "[::1]x:80" lacks a port.
    if (end + 1 != colon) {
      return Fail(AddrError(hostport, hostport[end + 1] == ':' ? kTooManyColons : kMissingPort));
    }
    host = hostport.substr(1, end - 1);
    host_from = 1;
    port_from = end + 1;
  } else {
    host = hostport.substr(0, colon);
    // A bare IPv6 host is ambiguous: "::1:80" leaves "::1" in front of the last colon and is
    // refused.
    if (host.find(':') != std::string_view::npos) {
      return Fail(AddrError(hostport, kTooManyColons));
    }
  }
  // The searches start just past the brackets already accepted, so only stray ones are found.
  // Without a bracketed host both start at 0, and any bracket is an error.
  if (hostport.find('[', host_from) != std::string_view::npos) {
    return Fail(AddrError(hostport, "unexpected '[' in address"));
  }
  if (hostport.find(']', port_from) != std::string_view::npos) {
    return Fail(AddrError(hostport, "unexpected ']' in address"));
  }
  // The port may be empty, as in "host:"; LookupPort then turns it into 0.
  return std::pair<std::string, std::string>(host, hostport.substr(colon + 1));
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

Result<Listener> Listen(std::string_view network, std::string_view address) {
  if (network == "tcp" || network == "tcp4" || network == "tcp6") {
    return ListenTCP(network, address);
  }
  if (network == "unix" || network == "unixpacket") return ListenUnix(network, address);
  return Fail(fmt::format("listen {}: unknown network {}", network, network));
}

Result<std::string> EndpointURL(std::string_view scheme, std::string_view listen_address,
                                const Listener& listener) {
  if (!listener.port()) return Fail(fmt::format("failed to extract port: {}", listener.address()));
  std::string host;
  // An address that cannot be split leaves the host empty, which is then treated like an
  // unspecified one.
  if (auto hp = SplitHostPort(listen_address)) host = hp->first;
  std::optional<IPAddr> ip = host.empty() ? std::nullopt : ParseIP(host);
  // A host name does not parse as an IP, so it stays in the URL as configured and is not resolved.
  if (host.empty() || (ip && Unspecified(*ip))) host = NodeAddress();
  // The port comes from the listener, so a configured ":0" still yields the port that was really
  // bound.
  return fmt::format("{}://{}", scheme, JoinHostPort(host, std::to_string(*listener.port())));
}

std::string PeerAddress(int fd) {
  IPAddr peer;
  // getpeername reads the buffer's capacity from len and writes back the size of the address.
  peer.len = sizeof(peer.storage);
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer.storage), &peer.len) != 0) return "";
  if (peer.family() == AF_UNIX) return "unix";
  // IPText and PortOf would read any other family as IPv6.
  if (peer.family() != AF_INET && peer.family() != AF_INET6) return "";
  const auto* sa = reinterpret_cast<const sockaddr*>(&peer.storage);
  return JoinHostPort(IPText(sa), std::to_string(PortOf(sa)));
}

}  // namespace ravelin::transport
