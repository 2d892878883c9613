/*
 * Tests how a client's address is written and looked up, and what identity a handler sees. Socket
 * addresses become host-and-port text; peer strings from grpc++ resolve to such text, by
 * descriptor or from the string itself. Both are checked on plain values, while the identity test
 * makes a real call over loopback.
 */
#include "pkg/transport/grpc/peers.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <memory>
#include <mutex>
#include <string>

#include "errors/errors.pb.h"
#include "pkg/transport/grpc/server.h"
#include "pkg/transport/grpc/testing/client.h"
#include "pkg/transport/grpc/testing/running_server.h"

namespace ravelin::transport::grpc {
namespace {

sockaddr_storage V4(const char* host, int port) {
  sockaddr_storage s{};
  auto& in = reinterpret_cast<sockaddr_in&>(s);
  in.sin_family = AF_INET;
  // Socket addresses hold the port in network byte order, so PeerAddress must convert it back
  // before printing.
  in.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host, &in.sin_addr);
  return s;
}

sockaddr_storage V6(const char* host, int port) {
  sockaddr_storage s{};
  auto& in6 = reinterpret_cast<sockaddr_in6&>(s);
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET6, host, &in6.sin6_addr);
  return s;
}

TEST(PeersTest, AddressesAreWrittenAsHostAndPort) {
  EXPECT_EQ(PeerAddress(V4("127.0.0.1", 53412)), "127.0.0.1:53412");
  EXPECT_EQ(PeerAddress(V6("::1", 9000)), "[::1]:9000");
  EXPECT_EQ(PeerAddress(V6("2001:db8::7", 1)), "[2001:db8::7]:1");
  // An IPv4-mapped address is written as plain IPv4, without prefix or brackets.
  EXPECT_EQ(PeerAddress(V6("::ffff:192.0.2.1", 80)), "192.0.2.1:80");
  sockaddr_storage unix_addr{};
  unix_addr.ss_family = AF_UNIX;
  EXPECT_EQ(PeerAddress(unix_addr), "");
}

TEST(PeersTest, WhatGrpcCallsAPeerIsResolved) {
  Peers peers;
  peers.Set(7, "127.0.0.1:4000");
  peers.Set(3, "[::1]:4001");
  peers.Set(7, "127.0.0.1:4002");  // the descriptor reused by a later connection
  struct Case {
    std::string peer, want;
  };
  // Only the fd forms need the table: 7 yields its second value, 4 and 70000 have no entry. The ip
  // forms carry their own address, with %5B and %5D decoding to brackets; %zz is no valid escape.
  const Case cases[] = {
      {"fd:7", "127.0.0.1:4002"},
      {"fd:3", "[::1]:4001"},
      {"fd:4", ""},
      {"fd:70000", ""},
      {"fd:", ""},
      {"fd:7x", ""},
      {"fd:-1", ""},
      {"ipv4:127.0.0.1:5000", "127.0.0.1:5000"},
      {"ipv6:%5B::1%5D:5000", "[::1]:5000"},
      {"ipv6:[::1]:5000", "[::1]:5000"},
      {"ipv6:%zz", ""},
      {"unix:/run/x.sock", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(peers.Resolve(c.peer), c.want) << c.peer;
}

// Without tokens or TLS the record names no token and no certificate.
TEST(PeersTest, WithoutAnyCheckTheRecordNamesNoTokenOrCertificate) {
  // The handler runs on a server thread, so this guards what it hands to the test.
  std::mutex mu;
  Identity seen;
  middleware::Handler h = [&](const Context& ctx, const google::protobuf::Message&,
                              google::protobuf::Message*) -> Result<void> {
    std::lock_guard lock(mu);
    seen = FromServerContext(ctx)->identity();
    return {};
  };
  // Port 0 lets the kernel pick a free port.
  auto srv = NewServer({Address("127.0.0.1:0"), Pool(std::make_shared<procs::WorkerPool>(1))});
  const auto* status = &::errors::Status::default_instance();
  srv->RegisterService(ServiceDesc{
      .name = "test.v1.Peer", .methods = {MethodDesc{"Who", status, status, h}}, .streams = {}});
  testing::RunningServer run(srv);
  ::errors::Status req, reply;
  // An identity never filled in could pass the checks below too, so the call must succeed first.
  ASSERT_TRUE(testing::Call(run.channel(), "/test.v1.Peer/Who", req, &reply).ok());
  std::lock_guard lock(mu);
  EXPECT_EQ(seen.token_name, "");
  EXPECT_EQ(seen.certificate_subject, "");
}

}  // namespace
}  // namespace ravelin::transport::grpc
