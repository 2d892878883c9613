/*
 * Exercises listening, address splitting and endpoint URLs against real sockets on the local host.
 * TCP cases ask for port 0 and read the chosen port back from the listener, so they need no fixed
 * free port. Failure cases compare the complete text, which makes the wording part of the
 * contract: changing a message in the listener code breaks them. The Unix case works in its own
 * temporary directory and removes it again.
 */
#include "pkg/transport/listener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace ravelin::transport {
namespace {

TEST(Listen, FailuresReadAsOperatorsKnowThem) {
  // `taken` stays open to the end of the test, which is what makes the first case fail with an
  // address in use.
  Result<Listener> taken = Listen("tcp", "127.0.0.1:0");
  ASSERT_TRUE(taken.has_value()) << taken.error().Text();
  std::string in_use = taken->address();

  struct Case {
    std::string network, address, want;
  };
  // The cases stop at different stages: splitting, port lookup, host resolution, and the choice of
  // network. An unknown network is reported without the address.
  const Case cases[] = {
      {"tcp", in_use, "listen tcp " + in_use + ": bind: address already in use"},
      {"tcp", "127.0.0.1", "listen tcp 127.0.0.1: address 127.0.0.1: missing port in address"},
      {"tcp", "::1:80", "listen tcp ::1:80: address ::1:80: too many colons in address"},
      {"tcp", "[::1", "listen tcp [::1: address [::1: missing ']' in address"},
      {"tcp", "127.0.0.1:70000", "listen tcp 127.0.0.1:70000: address 70000: invalid port"},
      {"tcp", "127.0.0.1:-1", "listen tcp 127.0.0.1:-1: address -1: invalid port"},
      {"tcp", "127.0.0.1:nosuchservice",
       "listen tcp 127.0.0.1:nosuchservice: lookup tcp/nosuchservice: unknown port"},
      {"tcp4", "[::1]:0", "listen tcp4 [::1]:0: address ::1: no suitable address found"},
      {"tcp6", "127.0.0.1:0",
       "listen tcp6 127.0.0.1:0: address 127.0.0.1: no suitable address found"},
      {"udp", "127.0.0.1:0", "listen udp: unknown network udp"},
      {"", ":0", "listen : unknown network "},
  };
  for (const Case& c : cases) {
    Result<Listener> l = Listen(c.network, c.address);
    ASSERT_FALSE(l.has_value()) << c.network << " " << c.address;
    EXPECT_EQ(l.error().Text(), c.want);
  }
}

TEST(Listen, TcpListenersReportTheirAddressAndPort) {
  struct Case {
    std::string network, address, host_prefix;
  };
  // "localhost" may resolve to both families; the expected prefix relies on IPv4 being preferred.
  const Case cases[] = {
      {"tcp", "127.0.0.1:0", "127.0.0.1:"},
      {"tcp4", ":0", "0.0.0.0:"},
      {"tcp", "localhost:0", "127.0.0.1:"},
  };
  for (const Case& c : cases) {
    Result<Listener> l = Listen(c.network, c.address);
    ASSERT_TRUE(l.has_value()) << l.error().Text();
    ASSERT_TRUE(l->port().has_value());
    EXPECT_GT(*l->port(), 0);
    EXPECT_EQ(l->address(), c.host_prefix + std::to_string(*l->port()));
  }
}

TEST(Listen, AnyAddressOnTcpIsBothFamiliesWhereIPv6Exists) {
  Result<Listener> l = Listen("tcp", ":0");
  ASSERT_TRUE(l.has_value()) << l.error().Text();
  const std::string port = std::to_string(*l->port());
  // Without IPv6 the listener falls back to IPv4, so either form of the any address is right.
  EXPECT_TRUE(l->address() == "[::]:" + port || l->address() == "0.0.0.0:" + port) << l->address();
}

TEST(EndpointURL, NamesTheConfiguredHostOrAnAddressOfTheNode) {
  Result<Listener> l = Listen("tcp", "127.0.0.1:0");
  ASSERT_TRUE(l.has_value());
  const std::string port = std::to_string(*l->port());
  EXPECT_EQ(EndpointURL("http", "127.0.0.1:0", *l).value(), "http://127.0.0.1:" + port);
  // Only the port comes from the listener, so an IPv6 host can be checked against an IPv4 socket,
  // even on a host without IPv6.
  EXPECT_EQ(EndpointURL("grpc", "[::1]:0", *l).value(), "grpc://[::1]:" + port);
  // The node address differs between machines, so the checks cover the scheme, the port and the
  // absence of an unspecified host.
  for (const char* unspecified : {":0", "0.0.0.0:0", "[::]:0"}) {
    std::string url = EndpointURL("http", unspecified, *l).value();
    EXPECT_TRUE(url.starts_with("http://")) << url;
    EXPECT_TRUE(url.ends_with(":" + port)) << url;
    EXPECT_EQ(url.find("0.0.0.0"), std::string::npos) << url;
    EXPECT_EQ(url.find("[::]"), std::string::npos) << url;
  }
}

TEST(EndpointURL, AUnixListenerHasNoPortAndLeavesNoSocketFile) {
  char dir[] = "/tmp/listener_test.XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/s.sock";
  {
    Result<Listener> l = Listen("unix", path);
    ASSERT_TRUE(l.has_value()) << l.error().Text();
    Result<std::string> url = EndpointURL("http", path, *l);
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error().Text(), "failed to extract port: " + path);
  }
  struct stat st {};
  // The listener went out of scope above, which must have unlinked the socket file; rmdir then
  // succeeds only because the directory is empty.
  EXPECT_NE(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(::rmdir(dir), 0);
  // The same path now lies in a removed directory, so bind fails.
  Result<Listener> missing = Listen("unix", std::string(dir) + "/s.sock");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(),
            "listen unix " + std::string(dir) + "/s.sock: bind: no such file or directory");
}

TEST(SplitHostPort, Forms) {
  struct Case {
    std::string in, host, port;
  };
  // The zone stays part of the host, and "host:" is valid with an empty port, which listening
  // treats as 0.
  const Case cases[] = {
      {":8000", "", "8000"},     {"127.0.0.1:80", "127.0.0.1", "80"},
      {"[::1]:80", "::1", "80"}, {"[fe80::1%eth0]:80", "fe80::1%eth0", "80"},
      {"host:", "host", ""},
  };
  for (const Case& c : cases) {
    auto hp = SplitHostPort(c.in);
    ASSERT_TRUE(hp.has_value()) << c.in;
    EXPECT_EQ(hp->first, c.host);
    EXPECT_EQ(hp->second, c.port);
  }
  // The bracket is closed but not followed by a colon, so the later ":80" does not count as the
  // port.
  EXPECT_EQ(SplitHostPort("[::1]x:80").error().Text(),
            "address [::1]x:80: missing port in address");
  EXPECT_EQ(SplitHostPort("a]:80").error().Text(), "address a]:80: unexpected ']' in address");
  EXPECT_EQ(JoinHostPort("::1", "80"), "[::1]:80");
  EXPECT_EQ(JoinHostPort("10.0.0.1", "80"), "10.0.0.1:80");
}

}  // namespace
}  // namespace ravelin::transport
