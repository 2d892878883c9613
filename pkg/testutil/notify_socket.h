#pragma once
// The service manager's end of the notification protocol, for tests: a datagram socket bound
// where NOTIFY_SOCKET says.

#include <optional>
#include <string>

namespace ravelin::testutil {

class NotifySocket {
 public:
  // `name` is a path, or after "@" a name in the abstract namespace.
  explicit NotifySocket(const std::string& name);
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // The next datagram; none when none comes within kPatience.
  std::optional<std::string> Receive();

 private:
  int fd_ = -1;
};

}  // namespace ravelin::testutil
