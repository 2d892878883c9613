#include "pkg/app/service_manager.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace ravelin::app {
namespace {

// A datagram socket bound where NOTIFY_SOCKET says, as the service manager listens: `name` is
// a path, or after "@" a name in the abstract namespace.
class Listener {
 public:
  explicit Listener(const std::string& name) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.data(), name.size());
    socklen_t len = offsetof(sockaddr_un, sun_path) + name.size();
    if (name[0] == '@') {
      addr.sun_path[0] = '\0';
    } else {
      ++len;
    }
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0) << name;
  }
  ~Listener() { ::close(fd_); }

  // The next datagram; none when none comes within five seconds.
  std::optional<std::string> Receive() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return std::nullopt;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    return n < 0 ? std::nullopt : std::optional<std::string>(std::string(buf, size_t(n)));
  }

 private:
  int fd_ = -1;
};

struct NotifyCase {
  const char* name;
  std::function<void()> notify;
  const char* datagram;
};

class NotifyTest : public ::testing::TestWithParam<NotifyCase> {};

TEST_P(NotifyTest, ThePathAndTheAbstractNameEachGetTheState) {
  const std::string dir = ::testing::TempDir();
  const std::string tag = std::to_string(::getpid()) + "-" + GetParam().name;
  for (const std::string& name :
       {dir + (dir.ends_with('/') ? "" : "/") + "notify-" + tag, "@ravelin-notify-" + tag}) {
    ::unlink(name.c_str());
    Listener listener(name);
    ASSERT_EQ(::setenv("NOTIFY_SOCKET", name.c_str(), 1), 0);
    GetParam().notify();
    EXPECT_EQ(listener.Receive(), GetParam().datagram) << name;
    ::unsetenv("NOTIFY_SOCKET");
    ::unlink(name.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, NotifyTest,
    ::testing::Values(
        NotifyCase{"ready",
                   [] {
                     NotifyReady({"grpc://127.0.0.1:1", "http://127.0.0.1:2"});
                   },
                   "READY=1\nSTATUS=Serving on grpc://127.0.0.1:1, http://127.0.0.1:2"},
        NotifyCase{"stopping", [] { NotifyStopping(); }, "STOPPING=1\nSTATUS=Stopping"}),
    [](const ::testing::TestParamInfo<NotifyCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace ravelin::app
