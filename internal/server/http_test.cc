// The agent's HTTP server over the real services, repository and file writes, driven by curl,
// with a fake "systemctl" that the repository's runner finds in the test's own bin/.

#include "internal/server/http.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <thread>

#include "internal/biz/greeter.h"
#include "internal/biz/ipvs_usecase.h"
#include "internal/data/data.h"
#include "internal/data/greeter_repo.h"
#include "internal/data/ipvs_repo.h"
#include "internal/data/testing/ldirectord_check.h"
#include "internal/service/greeter_service.h"
#include "internal/service/ipvs_service.h"
#include "pkg/exec/exec.h"
#include "pkg/exec/testing/recording_runner.h"
#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/procs/worker_pool.h"
#include "pkg/testutil/capture_logger.h"
#include "pkg/testutil/eventually.h"
#include "pkg/testutil/write_mode.h"
#include "pkg/transport/http/testing/raw_client.h"

namespace ravelin::server {
namespace {

using namespace std::chrono_literals;
using fsys::testing::ReadFile;
using transport::http::testing::Answer;
using transport::http::testing::RawConn;

// An absolute path, so the PATH that SetUp rewrites has no say in which curl runs.
constexpr char kCurl[] = "/usr/bin/curl";

// What curl -i printed: the last status line (after any "100 Continue"), the header block
// and the body.
struct Reply {
  // Stays 0 when the output holds no complete response, for example when curl printed only an
  // error message.
  int status = 0;
  // The status line and headers, without the CRLF that ends the last header line.
  std::string head;
  std::string body;
  std::string all;

  // Looks a header up without regard to case. The search runs on a lowercased copy, and the value
  // is cut from the original at the same offset, so its case survives. The leading CRLF in the
  // needle keeps "Type" from matching inside "Content-Type". A missing header and an empty one
  // both give "", and of duplicates the first wins.
  std::string Header(std::string_view key) const {
    std::string lower_head = head;
    std::transform(lower_head.begin(), lower_head.end(), lower_head.begin(), ::tolower);
    std::string k(key);
    std::transform(k.begin(), k.end(), k.begin(), ::tolower);
    size_t at = lower_head.find("\r\n" + k + ": ");
    if (at == std::string::npos) return "";
    // The 4 covers the CRLF before the name and the ": " after it: "Connection" has 10 characters,
    // so its value starts 14 past the match.
    at += k.size() + 4;
    // For the last header there is no further CRLF: find gives npos, the length stays huge and
    // substr stops at the end of the head.
    return head.substr(at, head.find("\r\n", at) - at);
  }
};

// Walks the responses in curl's output one header block at a time and goes on to the next only
// after a 100, so the final answer overwrites the interim one. Output that does not begin with
// "HTTP/" leaves everything but `all` at its default.
Reply ParseCurl(const std::string& out) {
  Reply r;
  r.all = out;
  size_t start = 0;
  while (out.compare(start, 5, "HTTP/") == 0) {
    size_t end = out.find("\r\n\r\n", start);
    if (end == std::string::npos) break;
    // "HTTP/1.1 " is 9 characters long, and the three digits after it are the status.
    r.status = std::atoi(out.substr(start + 9, 3).c_str());
    r.head = out.substr(start, end - start);
    // After a 100 this is the whole next response, which the next pass replaces.
    r.body = out.substr(end + 4);
    if (r.status != 100) break;
    start = end + 4;
  }
  return r;
}

// A valid cluster with one TCP service on port 80 and one real server. Both arguments go in
// unescaped, so they must hold no quotes or backslashes. Tests vary the VIP to tell which request
// wrote the file.
std::string ClusterJSON(const std::string& path, const std::string& vip = "192.0.2.10") {
  return R"({"cluster":{"vip":")" + vip +
         R"(","node_ip":"198.51.100.21","priority":"master","ldirectord_config_dir":")" + path +
         R"(","services":[{"port":80,"protocol":"TCP","real_servers":[{"ip":"198.51.100.31"}]}]}})";
}

class HTTPServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(dir_.Join("bin").c_str(), 0755), 0);
    // Records its arguments; waits while DIR/hold exists.
    testutil::WriteMode(dir_.Join("bin/systemctl"),
                        "#!/bin/sh\necho \"$@\" >> " + dir_.Join("systemctl.log") +
                            "\nwhile [ -e " + dir_.Join("hold") + " ]; do sleep 0.02; done\n",
                        0755);
    data_ = data::NewData(logger_)->data;
  }

  void TearDown() override { StopServer(); }

  // Releases the fake first, since a held reload could keep a request open while Stop waits for
  // it. Calling it twice is fine: the second call finds no server and returns.
  void StopServer() {
    Release();
    if (!server_) return;
    auto [ctx, cancel] = WithTimeout(Context::Background(), testutil::kPatience);
    EXPECT_TRUE(server_->Stop(ctx).has_value());
    // The serving thread goes through server_, so Start must have returned before the pointer is
    // reset.
    Result<void> served = serving_.get();
    EXPECT_TRUE(served.has_value()) << served.error().Text();
    server_.reset();
  }

  // Port 0 lets the kernel pick a free port, so parallel runs do not collide. The timeout is left
  // unset, so the default of one second applies unless a test sets its own.
  static conf::Server Config() {
    conf::Server c;
    c.mutable_http()->set_enable(true);
    c.mutable_http()->set_addr("127.0.0.1:0");
    return c;
  }

  std::shared_ptr<transport::http::Server> Build(const conf::Server& c,
                                                 std::shared_ptr<procs::WorkerPool> pool) {
    auto greeter = service::NewGreeterService(
        biz::NewGreeterUsecase(data::NewGreeterRepo(data_, logger_), logger_));
    // The repository finds the fake "systemctl" in bin/ alone.
    auto repo = data::NewIpvsRepo(
        data_, logger_, std::make_shared<exec::testing::RecordingRunner>(dir_.Join("bin")),
        std::make_shared<fsys::OSFileSystem>());
    auto ipvs = service::NewIpvsService(biz::NewIpvsUsecase(repo, logger_));
    return NewHTTPServer(c, greeter, ipvs, transport::Dispatch::kInline, logger_, std::move(pool));
  }

  void Serve(const conf::Server& c = Config(),
             std::shared_ptr<procs::WorkerPool> pool = std::make_shared<procs::WorkerPool>(2)) {
    server_ = Build(c, std::move(pool));
    ASSERT_NE(server_, nullptr);
    // Endpoint already reports the port the kernel picked, so base_ is complete when Serve
    // returns, even if Start has not yet run on its thread.
    Result<std::string> ep = server_->Endpoint();
    ASSERT_TRUE(ep.has_value()) << ep.error().Text();
    port_ = transport::http::testing::PortOf(*ep);
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    // launch::async forces a thread of its own; a deferred Start would not run until StopServer
    // calls get, after Stop.
    serving_ =
        std::async(std::launch::async, [this] { return server_->Start(Context::Background()); });
  }

  // curl -s -S -i ARGS, its output parsed.
  Reply Curl(std::vector<std::string> args) {
    // --noproxy keeps proxy variables in the environment from diverting the request, and -S still
    // prints errors under -s, so they show up in the combined output.
    args.insert(args.begin(), {"-s", "-S", "-i", "--noproxy", "*", "--max-time", "60"});
    auto [ctx, cancel] = WithTimeout(Context::Background(), testutil::kPatience);
    exec::Output out = exec::CombinedOutput(ctx, kCurl, args);
    // Without -f curl exits with 0 even for a 404 or 500, so an error here means that the transfer
    // itself failed.
    EXPECT_FALSE(out.error.has_value()) << out.error->Text() << "\n" << out.combined;
    return ParseCurl(out.combined);
  }

  // While the file exists, each run of the fake systemctl loops after logging its arguments.
  void Hold() { fsys::testing::WriteFile(dir_.Join("hold"), ""); }
  // The fake polls every 0.02 s, so a held run ends soon after this. The result of unlink is
  // ignored, so calling it without a hold does nothing.
  void Release() { ::unlink(dir_.Join("hold").c_str()); }
  // Empty as long as the fake has not run, which RefusedCreatesChangeNoFile relies on.
  std::string SystemctlLog() { return ReadFile(dir_.Join("systemctl.log")); }

  // Counts every message since the fixture was made, not since the last call; a test that serves
  // several times has to compare with an earlier count.
  size_t Logged(const std::string& prefix) {
    auto msgs = logger_->Messages();
    return std::count_if(msgs.begin(), msgs.end(),
                         [&](const std::string& m) { return m.starts_with(prefix); });
  }

  fsys::testing::TempDir dir_;
  std::shared_ptr<testutil::CaptureLogger> logger_ = std::make_shared<testutil::CaptureLogger>();
  std::shared_ptr<data::Data> data_;
  std::shared_ptr<transport::http::Server> server_;
  std::future<Result<void>> serving_;
  int port_ = 0;
  std::string base_;
};

TEST_F(HTTPServerTest, NoServerWhenDisabled) {
  conf::Server c = Config();
  c.mutable_http()->set_enable(false);
  // The address is still set here, so it is the enable flag alone that decides.
  EXPECT_EQ(Build(c, std::make_shared<procs::WorkerPool>(1)), nullptr);
}

// The network and address cannot be read back from the server, so the test makes listening fail
// and checks them in the error text.
TEST_F(HTTPServerTest, ConfiguredNetworkAndAddressReplaceTheDefaults) {
  struct Case {
    std::string network, addr, want;
  };
  // The first case shows that the configured network is used, the second that an empty one stays
  // "tcp", and the third that both values are used together, since an IPv4 address does not suit
  // "tcp6".
  const Case cases[] = {
      {"udp", "", "listen udp: unknown network udp"},
      {"", "127.0.0.1", "listen tcp 127.0.0.1: address 127.0.0.1: missing port in address"},
      {"tcp6", "127.0.0.1:0",
       "listen tcp6 127.0.0.1:0: address 127.0.0.1: no suitable address found"},
  };
  for (const Case& c : cases) {
    conf::Server cfg = Config();
    cfg.mutable_http()->set_network(c.network);
    cfg.mutable_http()->set_addr(c.addr);
    auto srv = Build(cfg, std::make_shared<procs::WorkerPool>(1));
    Result<void> r = srv->Start(Context::Background());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.want);
  }
  // Empty settings keep "tcp" and ":0": a port the kernel picks on every address.
  conf::Server cfg = Config();
  cfg.mutable_http()->clear_addr();
  auto srv = Build(cfg, std::make_shared<procs::WorkerPool>(1));
  Result<std::string> ep = srv->Endpoint();
  ASSERT_TRUE(ep.has_value()) << ep.error().Text();
  EXPECT_GT(transport::http::testing::PortOf(*ep), 0);
}

// The fake systemctl is held in each case, so only the request's deadline or Release can end the
// create.
TEST_F(HTTPServerTest, TheTimeoutBoundsTheReload) {
  const std::string path = dir_.Join("etc/ldirectord.cf");
  struct Case {
    std::string name;
    // nullopt leaves the field unset, which keeps the default; 0ms sets it to zero, which removes
    // the deadline.
    std::optional<std::chrono::milliseconds> timeout;
    bool killed;
  };
  const Case cases[] = {
      {"default of one second", std::nullopt, true},
      {"configured", 200ms, true},
      {"zero: no deadline", 0ms, false},
      {"negative: no deadline", -1000ms, false},
  };
  for (const Case& c : cases) {
    conf::Server cfg = Config();
    if (c.timeout) {
      // Splits milliseconds into the message's two fields: 200 gives 0 s and 200000000 ns, and
      // -1000 gives -1 s and 0 ns.
      cfg.mutable_http()->mutable_timeout()->set_seconds(c.timeout->count() / 1000);
      cfg.mutable_http()->mutable_timeout()->set_nanos(
          static_cast<int32_t>(c.timeout->count() % 1000 * 1000000));
    }
    Serve(cfg);
    Hold();
    // The logger is shared by all the cases, so the wait below looks for one reload more than this
    // count. It has to be taken before the create starts.
    size_t reloads = Logged("Reloading ldirectord service");
    auto create = std::async(std::launch::async, [&] {
      return Curl({"-H", "Content-Type: application/json", "--data-binary", ClusterJSON(path),
                   base_ + "/ipvs/cluster"});
    });
    if (!c.killed) {
      // Without a deadline the create waits as long as systemctl does.
      ASSERT_TRUE(
          testutil::Eventually([&] { return Logged("Reloading ldirectord service") > reloads; }));
      Release();
    }
    // In the killed cases the hold is still in place here, which proves that the deadline ended
    // the reload. The Release after it clears the hold for the next case.
    Reply r = create.get();
    Release();
    if (c.killed) {
      EXPECT_EQ(r.status, 500) << c.name;
      // Nothing follows the last colon because the fake writes its arguments to a log file and
      // prints nothing.
      EXPECT_EQ(
          r.body,
          R"({"code":500,"reason":"","message":"重新加载ldirectord服务失败: 执行systemctl reload失败: signal: killed, 输出: ","metadata":{}})")
          << c.name;
    } else {
      EXPECT_EQ(r.status, 200) << c.name << ": " << r.body;
      EXPECT_EQ(r.body, "{}");
    }
    // Each case needs a new server because the timeout is fixed when the server is built, and
    // Serve overwrites server_ and serving_.
    StopServer();
  }
}

TEST_F(HTTPServerTest, CurlQueriesAndTheRouterAnswers) {
  Serve();
  // The path and the query both give a name; the path wins, so the greeting says alice.
  Reply hello = Curl({base_ + "/helloworld/alice?name=bob"});
  EXPECT_EQ(hello.status, 200);
  EXPECT_EQ(hello.Header("Content-Type"), "application/json");
  EXPECT_EQ(hello.body, R"({"message":"Hello alice"})");
  // A wait of 0ms is enough, since the message is logged before the reply is sent.
  EXPECT_TRUE(logger_->WaitFor("CreateGreeter: alice", 0ms));

  // An empty list still appears as [] in the JSON instead of being left out.
  Reply list = Curl({base_ + "/ipvs/clusters?page_size=10"});
  EXPECT_EQ(list.status, 200);
  EXPECT_NE(list.body.find(R"("clusters":[])"), std::string::npos) << list.body;

  // Here too the path value beats the query, as the message names abc and not xyz. An error from
  // the service comes back as 500, while the unparsable query below is a 400 from the codec.
  Reply get = Curl({base_ + "/ipvs/cluster/abc?cluster_id=xyz"});
  EXPECT_EQ(get.status, 500);
  EXPECT_EQ(get.body, R"({"code":500,"reason":"","message":"集群 abc 未找到","metadata":{}})");

  Reply bad = Curl({base_ + "/ipvs/clusters?page_size=x"});
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.body.find(R"("reason":"CODEC","message":"parsing field \"page_size\": )"),
            std::string::npos)
      << bad.body;

  // A GET on a path that takes POST and PUT gets the router's plain-text 404, not a 405.
  Reply nf = Curl({base_ + "/ipvs/cluster"});
  EXPECT_EQ(nf.status, 404);
  EXPECT_EQ(nf.body, "404 page not found\n");
  EXPECT_EQ(nf.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(nf.Header("X-Content-Type-Options"), "nosniff");

  // Curl runs without -L, so it shows the redirect itself instead of following it. The query
  // string has to survive in the Location.
  Reply slash = Curl({base_ + "/ipvs/clusters/?page_size=1"});
  EXPECT_EQ(slash.status, 301);
  EXPECT_EQ(slash.Header("Location"), "/ipvs/clusters?page_size=1");
  // --path-as-is stops curl from removing "/./" before it sends the path, which would leave the
  // router less to clean.
  Reply clean = Curl({"--path-as-is", base_ + "//ipvs/./clusters"});
  EXPECT_EQ(clean.status, 301);
  EXPECT_EQ(clean.Header("Location"), "/ipvs/clusters");

  // -0 sends an HTTP/1.0 request, after which the server closes the connection.
  Reply http10 = Curl({"-0", base_ + "/helloworld/old"});
  EXPECT_EQ(http10.status, 200);
  EXPECT_EQ(http10.Header("Connection"), "close");
  EXPECT_EQ(http10.body, R"({"message":"Hello old"})");
}

TEST_F(HTTPServerTest, CurlKeepsItsConnectionAlive) {
  Serve();
  auto [ctx, cancel] = WithTimeout(Context::Background(), testutil::kPatience);
  // Run directly instead of through Curl, because the -w text is wanted here and not a response.
  // num_connects counts the new connections a transfer opened: 1 for the first, then 0 for each
  // reuse, the 404 included.
  exec::Output out = exec::CombinedOutput(
      ctx, kCurl,
      {"-s", "--noproxy", "*", "-w", "%{http_code}:%{num_connects} ", "-o", "/dev/null",
       base_ + "/helloworld/a", "-o", "/dev/null", base_ + "/ipvs/clusters", "-o", "/dev/null",
       base_ + "/nosuch", "-o", "/dev/null", base_ + "/helloworld/b"});
  ASSERT_FALSE(out.error.has_value()) << out.combined;
  // One connection for all four.
  EXPECT_EQ(out.combined, "200:1 200:0 404:0 200:0 ");
}

TEST_F(HTTPServerTest, CurlCreatesAFileThatLdirectordAccepts) {
  Serve();
  // SetUp makes only "bin", so writing this file also has to create the "etc" directory.
  const std::string path = dir_.Join("etc/ldirectord.cf");
  Reply plain = Curl({"-H", "Content-Type: application/json", "--data-binary", ClusterJSON(path),
                      base_ + "/ipvs/cluster"});
  EXPECT_EQ(plain.status, 200) << plain.body;
  EXPECT_EQ(plain.body, "{}");
  EXPECT_EQ(plain.Header("Content-Type"), "application/json");
  EXPECT_NE(ReadFile(path).find("virtual=192.0.2.10:80\n"), std::string::npos) << ReadFile(path);
  EXPECT_TRUE(data::testing::LdirectordAcceptsFile(path));
  // Exactly one line: a single create reloads the service once.
  EXPECT_EQ(SystemctlLog(), "reload ldirectord.service\n");

  // An update, its body sent chunked.
  fsys::testing::WriteFile(dir_.Join("update.json"), ClusterJSON(path, "192.0.2.11"));
  Reply chunked =
      Curl({"-X", "PUT", "-H", "Content-Type: application/json", "-H", "Transfer-Encoding: chunked",
            "--data-binary", "@" + dir_.Join("update.json"), base_ + "/ipvs/cluster"});
  EXPECT_EQ(chunked.status, 200) << chunked.body;
  EXPECT_NE(ReadFile(path).find("virtual=192.0.2.11:80\n"), std::string::npos);
  EXPECT_TRUE(data::testing::LdirectordAcceptsFile(path));

  // A 2 MB body: curl asks "Expect: 100-continue" and waits for the answer before sending.
  std::string big = ClusterJSON(path, "192.0.2.12");
  // Goes in just before the closing brace, where JSON allows whitespace, so 2097152 bytes are
  // added without changing the cluster.
  big.insert(big.size() - 1, std::string(2 << 20, ' '));
  // Passed to curl as a file because a single command-line argument of this size is over the
  // system's limit.
  fsys::testing::WriteFile(dir_.Join("big.json"), big);
  // By default curl waits only about a second for the 100 and then sends the body anyway; 60
  // seconds makes the test depend on the server's answer.
  Reply expect = Curl({"--expect100-timeout", "60", "-H", "Content-Type: application/json",
                       "--data-binary", "@" + dir_.Join("big.json"), base_ + "/ipvs/cluster"});
  // Checked on `all`, because ParseCurl drops the interim 100 from head and body.
  EXPECT_TRUE(expect.all.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"))
      << expect.all.substr(0, 200);
  EXPECT_EQ(expect.body, "{}");
  EXPECT_NE(ReadFile(path).find("virtual=192.0.2.12:80\n"), std::string::npos);
  EXPECT_TRUE(data::testing::LdirectordAcceptsFile(path));

  // The binary encoding of the empty reply is no bytes.
  Reply proto = Curl({"-H", "Content-Type: application/json", "-H", "Accept: application/proto",
                      "--data-binary", ClusterJSON(path), base_ + "/ipvs/cluster"});
  EXPECT_EQ(proto.status, 200);
  // Accept picks the encoding of the reply, while Content-Type still describes the JSON request.
  EXPECT_EQ(proto.Header("Content-Type"), "application/proto");
  EXPECT_EQ(proto.body, "");
}

TEST_F(HTTPServerTest, RefusedCreatesChangeNoFile) {
  Serve();
  const std::string path = dir_.Join("ldirectord.cf");
  // Known content that the check at the end compares with, after all the refused requests have
  // named this path.
  fsys::testing::WriteFile(path, "the previous file\n");

  // A header name with nothing after the colon makes curl leave the header out, including the form
  // type it would otherwise add for --data-binary.
  Reply no_type =
      Curl({"-H", "Content-Type:", "--data-binary", ClusterJSON(path), base_ + "/ipvs/cluster"});
  EXPECT_EQ(no_type.status, 400);
  EXPECT_EQ(no_type.body,
            R"({"code":400,"reason":"CODEC","message":"unregister Content-Type: ","metadata":{}})");

  // The subtype is compared with case, so "JSON" finds no codec.
  Reply upper = Curl({"-H", "Content-Type: application/JSON", "--data-binary", ClusterJSON(path),
                      base_ + "/ipvs/cluster"});
  EXPECT_EQ(upper.status, 400);
  EXPECT_EQ(
      upper.body,
      R"({"code":400,"reason":"CODEC","message":"unregister Content-Type: application/JSON","metadata":{}})");

  // This body decodes, so the refusal comes from the cluster's own checks and has status 500, not
  // the codec's 400.
  Reply invalid =
      Curl({"-H", "Content-Type: application/json", "--data-binary",
            R"({"cluster":{"ldirectord_config_dir":")" + path + R"("}})", base_ + "/ipvs/cluster"});
  EXPECT_EQ(invalid.status, 500);
  EXPECT_EQ(
      invalid.body,
      R"({"code":500,"reason":"","message":"invalid IPVS cluster configuration: VIP不能为空","metadata":{}})");

  // Hostile input: each is answered, and nothing reaches the file or systemctl.
  const std::string prefix = R"({"cluster":{"ldirectord_config_dir":")" + path + R"(","vip":)";
  // In turn: arrays and objects opened 100000 times, a document cut after 120 bytes, text after a
  // complete document, and a repeated key whose first value is 1 MiB long. Each has to fail while
  // decoding, hence the one expected reason below.
  const std::string bodies[] = {
      prefix + std::string(100000, '['),
      prefix + std::string(100000, '{'),
      ClusterJSON(path).substr(0, 120),
      ClusterJSON(path) + ",",
      R"({"cluster":{"ldirectord_config_dir":")" + path + R"(","vip":")" +
          std::string(1 << 20, 'a') + R"(","vip":"192.0.2.1"}})",
  };
  for (const std::string& body : bodies) {
    fsys::testing::WriteFile(dir_.Join("hostile.json"), body);
    Reply r = Curl({"-H", "Content-Type: application/json", "--data-binary",
                    "@" + dir_.Join("hostile.json"), base_ + "/ipvs/cluster"});
    EXPECT_EQ(r.status, 400) << body.substr(0, 80);
    EXPECT_NE(r.body.find(R"("reason":"CODEC","message":"body unmarshal )"), std::string::npos);
  }
  // Sizes that curl refuses to send.
  const std::string body = ClusterJSON(path);
  std::string million = "/ipvs/cluster?";
  // Two bytes a million times make a request line of about 2 MB.
  for (int i = 0; i < 1000000; ++i) million += "a&";
  // One request is too large in a header, the other in its request line. The rest of each is a
  // valid create, so size is the only ground for refusal.
  const std::string oversized[] = {
      "POST /ipvs/cluster HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1 << 20, 'h') +
          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\n\r\n" + body,
      "POST " + million + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
  };
  for (const std::string& req : oversized) {
    RawConn c(port_);
    c.Send(req);
    std::optional<Answer> a = c.Read();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->status, 431);
  }
  {
    RawConn garbage(port_);
    // The explicit length is needed because the literal contains zero bytes; without it the string
    // would end at the first of them.
    garbage.Send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03garbage\r\n\r\n", 21));
    std::optional<Answer> a = garbage.Read();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->status, 400);
  }
  EXPECT_EQ(ReadFile(path), "the previous file\n");
  EXPECT_EQ(SystemctlLog(), "");
  // And the server still serves.
  EXPECT_EQ(Curl({base_ + "/helloworld/still"}).status, 200);
}

TEST_F(HTTPServerTest, WaitingCreatesNeverHoldUpOtherRequests) {
  ::setenv(procs::kWorkersEnv, "1", 1);
  // The variable has to be set before this call, and the pool is created only afterwards, so that
  // it gets one worker. With one, a single create that occupied it while waiting would stall every
  // other request.
  procs::SizeWorkerPool();
  ASSERT_EQ(procs::WorkerPoolSize(), 1);
  conf::Server cfg = Config();
  cfg.mutable_http()->mutable_timeout()->set_seconds(0);  // no deadline: the creates wait
  Serve(cfg, procs::NewWorkerPool());
  Hold();
  std::vector<std::future<Reply>> creates;
  for (int i = 0; i < 8; ++i) {
    // Each create writes a file of its own, so the creates have only the reload to contend for.
    const std::string path = dir_.Join("c" + std::to_string(i) + ".cf");
    creates.push_back(std::async(std::launch::async, [this, path] {
      return Curl({"-H", "Content-Type: application/json", "--data-binary", ClusterJSON(path),
                   base_ + "/ipvs/cluster"});
    }));
  }
  // All eight are in the repository: one in systemctl, seven waiting for the reload lock.
  ASSERT_TRUE(testutil::Eventually([&] {
    // Each create logs two messages with the first prefix, so 16 means that all eight have got
    // that far. One reload message means that the other seven have not begun theirs.
    return Logged("Creating IPVS cluster") == 16 && Logged("Reloading ldirectord service") == 1;
  }));
  // These replies arrive while all eight creates are still open, as the zero count below confirms.
  EXPECT_EQ(Curl({base_ + "/helloworld/meanwhile"}).body, R"({"message":"Hello meanwhile"})");
  EXPECT_EQ(Curl({base_ + "/ipvs/clusters"}).status, 200);
  EXPECT_EQ(Curl({base_ + "/nosuch"}).status, 404);
  // Nothing has been let through meanwhile.
  EXPECT_EQ(Logged("Successfully created"), 0u);
  // With the hold gone, the current reload ends and the seven others run one after another without
  // waiting.
  Release();
  for (auto& c : creates) EXPECT_EQ(c.get().status, 200);
  EXPECT_EQ(Logged("Successfully created"), 8u);
  ::unsetenv(procs::kWorkersEnv);
}

}  // namespace
}  // namespace ravelin::server
