// The HTTP side of the running agent, seen through curl: the cluster routes with the files
// they write and the reloads they ask for, the greeting, the probe, and the answers of the
// router itself.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "internal/data/testing/ldirectord_check.h"
#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/transport/http/testing/raw_client.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/worked_example.h"

namespace ravelin::e2e {
namespace {

using fsys::testing::ReadFile;
using ::testing::ElementsAre;

// Drives a separate agent process per test through curl and compares its replies, mostly byte for
// byte. The fixture's scratch directory supplies the configuration, the target files and the fake
// systemctl, so one request can be judged by its answer, by the file on disk and by the recorded
// reloads. Log lines arrive on another path than the replies, so tests wait for them instead of
// expecting them at once. The stop in TearDown has to end with code 0, which makes an orderly
// shutdown part of each test.
constexpr char kJson[] = "Content-Type: application/json";

// An agent serving both transports, stopped in order at the end of each test.
class HttpTest : public RunningAgentTest {
 protected:
  HttpReply Post(const std::string& body) { return Send("POST", body); }
  HttpReply Put(const std::string& body) { return Send("PUT", body); }
  HttpReply Get(const std::string& path) { return Curl("GET", agent_->HttpUrl(path)); }

  // The error record that a failed operation is answered with.
  static std::string Failure(const std::string& message_json) {
    // The message goes between the quotes unchanged, so callers must pass it already escaped for
    // JSON. Code 500 and the empty reason are fixed; the 400 answers, whose reason is CODEC, are
    // spelled out where they are expected.
    return R"({"code":500,"reason":"","message":")" + message_json + R"(","metadata":{}})";
  }
};

TEST_F(HttpTest, CreateAndUpdateWriteTheFileAndReload) {
  // Under directories that do not exist yet.
  const std::string file = scratch_.Path("etc/ldirectord/ldirectord.cf");
  HttpReply r = Post(WorkedExampleRequest(file));
  EXPECT_EQ(r.status, 200) << Describe(r);
  EXPECT_EQ(r.headers["content-type"], "application/json");
  EXPECT_EQ(r.body, "{}");
  // Kept in a string because the update below overwrites the same file, and both texts are judged
  // at the end.
  const std::string created = ReadFile(file);
  EXPECT_EQ(created, ReadFile(kWorkedExampleFile));
  // The reply comes only after the reload has finished, so the call is already recorded. The list
  // grows over the whole test: one entry here, two after the update.
  EXPECT_THAT(scratch_.systemctl().Calls(), ElementsAre("reload ldirectord.service"));

  r = Put(WorkedExampleWithPeerRequest(file));
  EXPECT_EQ(r.status, 200) << Describe(r);
  EXPECT_EQ(r.body, "{}");
  const std::string updated = ReadFile(file);
  EXPECT_EQ(updated, ReadFile(kWorkedExamplePeerFile));
  EXPECT_THAT(scratch_.systemctl().Calls(),
              ElementsAre("reload ldirectord.service", "reload ldirectord.service"));

  const auto judged = data::testing::LdirectordAcceptsEach({created, updated});
  EXPECT_TRUE(judged[0]);
  EXPECT_TRUE(judged[1]);

  EXPECT_EQ(
      agent_->WaitForMessages(
          {"Creating IPVS cluster: VIP=192.0.2.10", "Generated ldirectord config: " + file,
           "Reloading ldirectord service", "Successfully reloaded ldirectord service, output: ",
           "Successfully created IPVS cluster configuration for 192.0.2.10",
           "Updating IPVS cluster: VIP=192.0.2.10",
           "Successfully updated IPVS cluster configuration for 192.0.2.10"}),
      std::nullopt)
      << agent_->Output();
}

TEST_F(HttpTest, GetAndListHaveNothingStored) {
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"/ipvs/cluster/abc", 500, Failure("集群 abc 未找到")},
      // The path's variable wins over the query's.
      {"/ipvs/cluster/abc?cluster_id=xyz", 500, Failure("集群 abc 未找到")},
      {"/ipvs/clusters", 200, R"({"clusters":[],"next_page_token":""})"},
      {"/ipvs/clusters?page_size=1&page_token=x", 200, R"({"clusters":[],"next_page_token":""})"},
  };
  for (const Case& c : cases) {
    HttpReply r = Get(c.path);
    EXPECT_EQ(r.status, c.status) << c.path << "\n" << Describe(r);
    EXPECT_EQ(r.headers["content-type"], "application/json") << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
  // Reading must not cause a reload, whether it fails or succeeds.
  EXPECT_TRUE(scratch_.systemctl().Calls().empty());
}

TEST_F(HttpTest, Greeting) {
  // The second path also carries name=bob, yet the answer must still greet alice: the path segment
  // wins over the query.
  for (const char* path : {"/helloworld/alice", "/helloworld/alice?name=bob"}) {
    HttpReply r = Get(path);
    EXPECT_EQ(r.status, 200) << path << "\n" << Describe(r);
    EXPECT_EQ(r.headers["content-type"], "application/json");
    EXPECT_EQ(r.body, R"({"message":"Hello alice"})") << path;
  }
  EXPECT_TRUE(agent_->WaitForMessage("CreateGreeter: alice")) << agent_->Output();
}

TEST_F(HttpTest, RouterAnswersNotFoundAndRedirects) {
  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string location;  // for 301
  };
  // A redirect keeps the query, as with page_size=1. The dot segments must reach the agent
  // unfolded: a client that tidied /ipvs/./clusters itself would get the list with 200, not a 301.
  const Case cases[] = {
      {"GET", "/nothing/here", 404, ""},
      // Routes for POST and PUT only: no 405.
      {"GET", "/ipvs/cluster", 404, ""},
      {"POST", "/healthz", 404, ""},
      {"DELETE", "/ipvs/cluster/abc", 404, ""},
      {"GET", "/ipvs/clusters/", 301, "/ipvs/clusters"},
      {"GET", "/ipvs/clusters/?page_size=1", 301, "/ipvs/clusters?page_size=1"},
      {"GET", "/helloworld/alice/", 301, "/helloworld/alice"},
      {"GET", "/helloworld/", 404, ""},
      {"GET", "//ipvs/clusters", 301, "/ipvs/clusters"},
      {"GET", "/ipvs/./clusters", 301, "/ipvs/clusters"},
      {"GET", "/helloworld/../ipvs/clusters", 301, "/ipvs/clusters"},
  };
  for (const Case& c : cases) {
    // The reply has to be the redirect itself; following it would show the target's status
    // instead.
    HttpReply r = Curl(c.method, agent_->HttpUrl(c.path));
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << "\n" << Describe(r);
    if (c.status == 404) {
      EXPECT_EQ(r.body, "404 page not found\n") << c.path;
      EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8") << c.path;
      EXPECT_EQ(r.headers["x-content-type-options"], "nosniff") << c.path;
    } else {
      EXPECT_EQ(r.headers["location"], c.location) << c.path;
    }
  }
}

// The file is written before the reload is tried and is not rolled back when that fails, so a
// client that gets 500 may still find its new configuration on disk.
TEST_F(HttpTest, FailedReloadAnswers500AndLeavesTheFileWritten) {
  struct Case {
    std::string name;
    std::function<void(FakeSystemctl&)> arrange;
    std::string message_json;
  };
  // The order matters: Remove takes the program away for the rest of the test, so that case comes
  // last. The raw strings hold the escaped form, where \n is two characters, of the output that
  // ExitWith is given with real newlines.
  const Case cases[] = {
      {"exits 1",
       [](FakeSystemctl& s) {
         s.ExitWith(1, "Job for ldirectord.service failed.\nSee \"journalctl -xe\".\n");
       },
       R"(重新加载ldirectord服务失败: 执行systemctl reload失败: exit status 1, 输出: )"
       R"(Job for ldirectord.service failed.\nSee \"journalctl -xe\".\n)"},
      {"missing", [](FakeSystemctl& s) { s.Remove(); },
       R"(重新加载ldirectord服务失败: 找不到systemctl命令: )"
       R"(exec: \"systemctl\": executable file not found in $PATH)"},
  };
  for (const Case& c : cases) {
    c.arrange(scratch_.systemctl());
    // A directory for each case, so a file left by the one before cannot satisfy the check.
    const std::string file = scratch_.Path(c.name + "/ldirectord.cf");
    HttpReply r = Post(WorkedExampleRequest(file));
    EXPECT_EQ(r.status, 500) << c.name << "\n" << Describe(r);
    EXPECT_EQ(r.headers["content-type"], "application/json");
    EXPECT_EQ(r.body, Failure(c.message_json)) << c.name;
    EXPECT_EQ(ReadFile(file), ReadFile(kWorkedExampleFile)) << c.name;
  }
  EXPECT_TRUE(agent_->WaitForMessage(
      "Failed to reload ldirectord service, output: Job for ldirectord.service failed.\nSee "
      "\"journalctl -xe\".\n"))
      << agent_->Output();
}

TEST_F(HttpTest, RefusedRequestsChangeNoFile) {
  const std::string file = scratch_.Path("ldirectord.cf");
  ASSERT_EQ(Post(WorkedExampleRequest(file)).status, 200);
  // Comparing content alone would miss a rewrite with equal bytes, which the text/plain case would
  // produce. A file replaced by rename shows a new inode, and one written in place a new
  // modification time.
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  struct Case {
    std::string method;
    std::string body;
    std::vector<std::string> headers;
    int status;
    std::string answer;
  };
  const std::string cluster_file = R"("ldirectord_config_dir":")" + file + R"(")";
  const Case cases[] = {
      {"POST",
       R"({"cluster":{"vip":"192.0.2.10","node_ip":"198.51.100.21","services":[{"port":80,)"
       R"("scheduler":"sed","real_servers":[{"ip":"198.51.100.31"}]}],)" +
           cluster_file + "}}",
       {kJson},
       500,
       Failure("invalid IPVS cluster configuration: 服务1配置错误: 无效的调度算法: sed，支持: "
               "rr, wrr, lc, wlc, sh, dh")},
      {"PUT",
       R"({"cluster":{"vip":"192.0.2.10","node_ip":"198.51.100.21","services":[{"port":80,)"
       R"("real_servers":[{"ip":"198.51.100.31"},{"ip":"10.0.0.256"}]}],)" +
           cluster_file + "}}",
       {kJson},
       500,
       Failure("invalid IPVS cluster configuration: 服务1配置错误: 真实服务器2配置错误: "
               "无效的真实服务器IP地址: 10.0.0.256")},
      {"POST",
       R"({"cluster":{)" + cluster_file + "}}",
       {kJson},
       500,
       Failure("invalid IPVS cluster configuration: VIP不能为空")},
      {"POST",
       WorkedExampleRequest(file),
       {"Content-Type: text/plain"},
       400,
       R"({"code":400,"reason":"CODEC","message":"unregister Content-Type: text/plain","metadata":{}})"},
  };
  for (const Case& c : cases) {
    HttpReply r = Curl(c.method, agent_->HttpUrl("/ipvs/cluster"), c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.body << "\n" << Describe(r);
    EXPECT_EQ(r.body, c.answer);
  }
  // A body the JSON reader refuses: its own words, after the fixed ones.
  HttpReply r = Post(R"({"cluster":{"vip":"192.0.2.10","vip":"192.0.2.11"}})");
  // The repeated "vip" key makes the body unreadable, rather than the last value winning, so this
  // is a 400 and not the 500 of a failed validation.
  EXPECT_EQ(r.status, 400) << Describe(r);
  EXPECT_THAT(r.body,
              ::testing::StartsWith(R"({"code":400,"reason":"CODEC","message":"body unmarshal )"));

  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(ReadFile(file), ReadFile(kWorkedExampleFile));
  // The one call belongs to the create at the top; a refused request must not reload either.
  EXPECT_EQ(scratch_.systemctl().Calls().size(), 1u);
}

TEST_F(HttpTest, ARequestSmuggledBehindATransferEncodingIsNeverServed) {
  // Taken as framed by nothing, the probe's head would leave the create behind it to be
  // served as the connection's next request.
  const std::string file = scratch_.Path("ldirectord.cf");
  const std::string create = WorkedExampleRequest(file);
  transport::http::testing::RawConn c(agent_->http_port());
  ASSERT_TRUE(
      c.Send("GET /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n"
             "POST /ipvs/cluster HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
             "Content-Length: " +
             std::to_string(create.size()) + "\r\n\r\n" + create));
  std::optional<transport::http::testing::Answer> a = c.Read();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->status, 400);
  EXPECT_EQ(a->body, "400 Bad Request");
  EXPECT_EQ(a->header.Get("Connection"), "close");
  EXPECT_TRUE(c.Closed());
  struct stat st {};
  EXPECT_NE(::stat(file.c_str(), &st), 0);
  EXPECT_TRUE(scratch_.systemctl().Calls().empty());
  // The same create on a connection of its own is served: the refusal was the framing's.
  EXPECT_EQ(Post(create).status, 200);
  EXPECT_EQ(ReadFile(file), ReadFile(kWorkedExampleFile));
}

// The first check runs during the start, before the ports are served: the probe answers
// what it found from the first request on.
TEST_F(HttpTest, ProbeIsUpFromTheFirstRequest) {
  HttpReply r = Get("/healthz");
  EXPECT_EQ(r.status, 200) << Describe(r);
  EXPECT_EQ(r.headers["content-type"], "application/json");
  EXPECT_EQ(r.body, R"({"status":"UP","components":{"Data":"UP"}})");
}

}  // namespace
}  // namespace ravelin::e2e
