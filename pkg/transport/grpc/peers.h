#pragma once
// The peer addresses of the connections that the accept loop hands to grpc++ by descriptor:
// grpc++ names such a peer only "fd:N", so the loop notes each address as it accepts, and
// the calls look theirs up. A descriptor is reused only once grpc++ has closed it, after the
// last call of its connection, so an entry always belongs to the connection that holds it.

#include <sys/socket.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ravelin::transport::grpc {

// "127.0.0.1:53412" or "[::1]:53412"; an IPv4 peer of a dual-stack socket without its
// "::ffff:" prefix. Empty for an address of another family.
std::string PeerAddress(const sockaddr_storage& addr);

class Peers {
 public:
  // The connection on `fd`, just accepted, comes from `address`.
  void Set(int fd, std::string address);
  // The address of the peer that grpc++ names `peer`: "fd:N" looked up, "ipv4:ADDR" and
  // "ipv6:ADDR" as ADDR; empty for anything else.
  std::string Resolve(std::string_view peer) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> by_fd_;
};

}  // namespace ravelin::transport::grpc
