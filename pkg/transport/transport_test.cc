/*
 * Checks how header keys are spelled and looked up, how a call's Transporter travels in a Context,
 * and how a gRPC peer string becomes an address. The table tests run a function over pairs of
 * input and expected output, while the Header tests drive one object through a sequence in which
 * later expectations rest on earlier calls. The last test opens real loopback sockets, because the
 * peer of a bare descriptor is known only to the kernel.
 */
#include "pkg/transport/transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "pkg/transport/listener.h"

namespace ravelin::transport {
namespace {

TEST(CanonicalHeaderKey, Forms) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Each part between hyphens is recased on its own, so "x-md-Service-NAME" gives
  // "X-Md-Service-Name"; the empty parts at the ends of "-x-" keep their hyphens.
  for (const Case& c :
       {Case{"content-type", "Content-Type"}, Case{"CONTENT-TYPE", "Content-Type"},
        Case{"trace-id", "Trace-Id"}, Case{"x-md-Service-NAME", "X-Md-Service-Name"},
        Case{"a", "A"}, Case{"-x-", "-X-"}, Case{"", ""},
        // Not a header name: left as it is.
        Case{"bad key", "bad key"}, Case{"k\xc3\xa9y", "k\xc3\xa9y"}}) {
    EXPECT_EQ(CanonicalHeaderKey(c.in), c.want) << c.in;
  }
}

TEST(Header, HttpKeysAreCaseInsensitiveAndStoredCanonical) {
  Header h;
  h.Add("x-md-a", "1");
  h.Add("X-MD-A", "2");
  h.Set("trace-id", "client");
  h.Set("TRACE-ID", "server");
  EXPECT_EQ(h.Get("X-Md-A"), "1");
  // Two spellings of one key share a list, which keeps the order of the Add calls; Get above gave
  // its first value.
  EXPECT_EQ(h.Values("x-md-a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(h.Values("trace-id"), (std::vector<std::string>{"server"}));
  // X-Md-A comes before Trace-Id, so keys follow the order in which they were first added, not the
  // alphabet.
  EXPECT_EQ(h.Keys(), (std::vector<std::string>{"X-Md-A", "Trace-Id"}));
  EXPECT_EQ(h.Get("missing"), "");
  EXPECT_TRUE(h.Values("missing").empty());
  h.Del("x-md-a");
  EXPECT_EQ(h.Keys(), (std::vector<std::string>{"Trace-Id"}));
}

TEST(Header, MetadataKeysAreLowerCase) {
  Header h(Header::KeyForm::kLower);
  h.Add("X-Md-Service-Name", "svc");
  EXPECT_EQ(h.Keys(), (std::vector<std::string>{"x-md-service-name"}));
  EXPECT_EQ(h.Get("x-md-service-name"), "svc");
}

TEST(Transporter, TravelsInTheContextAndIsShared) {
  auto tr = std::make_shared<Transporter>(Kind::kHTTP, "http://10.0.0.1:8000", "/ipvs/clusters",
                                          Header(), Header());
  Context ctx = NewServerContext(Context::Background(), tr);
  EXPECT_EQ(FromServerContext(Context::Background()), nullptr);
  // Compares the raw pointers: the context must hand back the same object, not a copy. It is an
  // ASSERT because the next line dereferences the result.
  ASSERT_EQ(FromServerContext(ctx), tr.get());
  FromServerContext(ctx)->set_operation("/ipvs.v1.Ipvs/ListIpvsClusters");
  EXPECT_EQ(tr->operation(), "/ipvs.v1.Ipvs/ListIpvsClusters");
  EXPECT_EQ(KindName(tr->kind()), "http");
  EXPECT_EQ(KindName(Kind::kGRPC), "grpc");
}

TEST(Transporter, PeerOfARecordThatKnowsNone) {
  auto tr = std::make_shared<Transporter>(Kind::kGRPC, "", "", Header(), Header());
  EXPECT_EQ(PeerOf(NewServerContext(Context::Background(), tr)), "");
  EXPECT_EQ(PeerOf(Context::Background()), "");
}

TEST(GrpcPeerAddress, TakesTheAddressOutOfTheUri) {
  struct Case {
    std::string uri, address;
  };
  // The scheme is dropped for IP peers only, and percent-encoded brackets are decoded: "%5B::1%5D"
  // becomes "[::1]".
  for (const Case& c : {Case{"ipv4:192.0.2.7:40312", "192.0.2.7:40312"},
                        Case{"ipv6:[2001:db8::7]:40312", "[2001:db8::7]:40312"},
                        Case{"ipv6:%5B::1%5D:40312", "[::1]:40312"},
                        Case{"unix:/run/x.sock", "unix:/run/x.sock"}, Case{"", ""}}) {
    EXPECT_EQ(GrpcPeerAddress(c.uri), c.address) << c.uri;
  }
}

// A connection handed to grpc++ as a descriptor: its peer is asked of the socket.
TEST(GrpcPeerAddress, AsksADescriptorsSocket) {
  auto listener = Listen("tcp", "127.0.0.1:0");
  ASSERT_TRUE(listener) << listener.error().Text();
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(*listener->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The test itself never accepts: the kernel completes the handshake from the listen queue, which
  // is enough for the client socket to have a peer.
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  EXPECT_EQ(GrpcPeerAddress("fd:" + std::to_string(client)),
            "127.0.0.1:" + std::to_string(*listener->port()));
  // A pipe is a valid descriptor without a peer, and the other two hold no number; all three must
  // come back unchanged.
  for (const std::string& uri :
       {"fd:" + std::to_string(pipe_fds[0]), std::string("fd:x"), std::string("fd:")}) {
    EXPECT_EQ(GrpcPeerAddress(uri), uri);
  }
  ::close(client);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace ravelin::transport
