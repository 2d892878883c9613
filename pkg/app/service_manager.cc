#include "pkg/app/service_manager.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace ravelin::app {
namespace {

std::string Joined(const std::vector<std::string>& endpoints) {
  std::string out;
  for (const std::string& e : endpoints) {
    if (!out.empty()) out += ", ";
    out += e;
  }
  return out;
}

// The service manager's notification protocol: one datagram to the unix socket that
// NOTIFY_SOCKET names, a path or, after "@", a name in the abstract namespace. Any other
// address, like a failure to send, leaves the manager unaware, as if it were not listening;
// the run goes on either way. The environment is kept: STOPPING=1 goes to the same socket
// later. The children the agent runs (systemctl) inherit NOTIFY_SOCKET, but a unit with
// NotifyAccess=main hears the main process alone.
void Notify(std::string_view state) {
  const char* env = std::getenv("NOTIFY_SOCKET");
  const std::string_view name = env == nullptr ? std::string_view() : env;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (name.size() < 2 || name.size() >= sizeof(addr.sun_path)) return;
  if (name[0] != '/' && name[0] != '@') return;
  std::memcpy(addr.sun_path, name.data(), name.size());
  // An abstract name starts with a null byte and has none at its end; a path has one there.
  if (name[0] == '@') addr.sun_path[0] = '\0';
  const auto len =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (name[0] == '/'));
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  (void)::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
                 len);
  ::close(fd);
}

}  // namespace

void NotifyReady(const std::vector<std::string>& endpoints) {
  Notify("READY=1\nSTATUS=Serving on " + Joined(endpoints));
}

void NotifyStopping() { Notify("STOPPING=1\nSTATUS=Stopping"); }

}  // namespace ravelin::app
