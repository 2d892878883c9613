#pragma once
// The listening socket of the gRPC server. The server owns it, rather than letting the gRPC
// library open it, so that it is bound when Endpoint() is first asked (before serving) and
// never shares its port: no SO_REUSEPORT, so a second process on the same address fails with
// "address already in use".

#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace ravelin::transport::grpc {

class Listener {
 public:
  // Binds and listens on `address` ("host:port", ":port", "[v6]:port") of `network` ("tcp",
  // "tcp4" or "tcp6"). An empty or unspecified host of "tcp" listens on every IPv6 and IPv4
  // address. Failures read like "listen tcp :9000: bind: address already in use"; a network
  // without ports ("unix") fails with "failed to extract port: ADDRESS".
  static Result<Listener> Listen(std::string_view network, std::string_view address);

  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // Non-blocking, close-on-exec.
  int fd() const { return fd_; }
  // The bound local address in host:port form, an IPv6 host in brackets ("[::]:9000").
  const std::string& address() const { return address_; }
  // "host:port" by which peers can reach the listener: the bound host, or for an unspecified
  // host an address of this node.
  const std::string& endpoint_host_port() const { return endpoint_; }

  // Takes one pending connection: a non-blocking, close-on-exec socket with TCP_NODELAY, or
  // -1 with errno set (EAGAIN when none is pending).
  int Accept() const;

 private:
  Listener(int fd, std::string address, std::string endpoint)
      : fd_(fd), address_(std::move(address)), endpoint_(std::move(endpoint)) {}

  int fd_ = -1;
  std::string address_;
  std::string endpoint_;
};

}  // namespace ravelin::transport::grpc
