// The agent with the settings of data.ldirectord: with allowed_paths, requests may name only
// the files that it lists, however the path is spelt and wherever its links lead, over both
// transports; with max_services and max_real_servers, larger definitions are refused.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "pkg/digest/sha256.h"
#include "pkg/fsys/testing/temp_dir.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/worked_example.h"

namespace ravelin::e2e {
namespace {

using fsys::testing::ListDir;
using fsys::testing::ReadFile;
using ::testing::ElementsAre;

// A directory entry etc/ldirectord/ and a file entry etc/ha.d/ldirectord.cf; etc/ha.d also
// holds authkeys, which no request may reach, and secret/ a file behind a link. The audit is
// on.
class AllowListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Parents come before their children, since mkdir makes one level at a time.
    for (const char* d : {"etc", "etc/ldirectord", "etc/ha.d", "secret"}) {
      ASSERT_EQ(::mkdir(scratch_.Path(d).c_str(), 0755), 0) << d;
    }
    // Both files get known contents, so that a test can show afterwards that they are unchanged.
    scratch_.Write("etc/ha.d/authkeys", "auth 1\n1 sha1 secret\n");
    scratch_.Write("secret/target.cf", "the operator's file\n");
    const std::string conf = scratch_.WriteConfig({});
    // A second file in the directory given to -conf. The entry that ends in a slash admits files
    // directly in that directory; the other admits the one file it names.
    scratch_.Write("conf/data.yaml",
                   "data:\n  ldirectord:\n    audit: true\n"
                   "    allowed_paths:\n      - " +
                       scratch_.Path("etc/ldirectord/") + "\n      - " +
                       scratch_.Path("etc/ha.d/ldirectord.cf") + "\n");
    agent_ = Agent::Start({"-conf", conf}, scratch_.systemctl());
    ASSERT_NE(agent_, nullptr);
    ASSERT_TRUE(agent_->WaitListening()) << agent_->Output();
  }
  // Every test of the fixture thus also checks that the agent, whatever it refused, is still
  // running and ends in order.
  void TearDown() override {
    ASSERT_TRUE(agent_->Signal(SIGTERM));
    EXPECT_EQ(agent_->Wait().code, 0) << agent_->Output();
  }

  // The reply is returned unjudged, since callers expect refusals as well as successes.
  HttpReply Create(const std::string& path) {
    return Curl("POST", agent_->HttpUrl("/ipvs/cluster"), WorkedExampleRequest(path),
                {"Content-Type: application/json"});
  }
  // The audit lines so far: "Applied ..." and "Refused ...".
  std::vector<std::string> Audit() const {
    // The lines keep the order of the log, so a caller can match them to its requests by index.
    // This is a snapshot: a line logged after the call is not in it.
    std::vector<std::string> lines;
    for (const std::string& msg : agent_->Messages()) {
      if (msg.starts_with("Applied ldirectord change") ||
          msg.starts_with("Refused ldirectord change")) {
        lines.push_back(msg);
      }
    }
    return lines;
  }

  // Declared before agent_ and so destroyed after it, because the agent works with this directory
  // and its systemctl.
  Scratch scratch_;
  std::unique_ptr<Agent> agent_;
};

TEST_F(AllowListTest, OnlyListedFilesAreWritten) {
  // A relative target is resolved from the link's own directory: from etc/ldirectord,
  // ../../secret/target.cf is secret/target.cf. The name lies in the listed directory while the
  // file does not.
  ASSERT_EQ(::symlink("../../secret/target.cf", scratch_.Path("etc/ldirectord/out.cf").c_str()), 0);
  // The opposite case: the link leads into the listed directory, but its own path is not listed,
  // and the create through it is refused too.
  ASSERT_EQ(::symlink("ldirectord", scratch_.Path("etc/linked").c_str()), 0);
  struct Case {
    std::string path;
    bool allowed;
  };
  // Comparing prefixes as text would admit two of the refused paths:
  // etc/ldirectord/../ha.d/authkeys starts with the listed directory and ldirectord.cf.bak with
  // the listed file. The path through sub shows that a directory entry does not reach into
  // subdirectories.
  const Case cases[] = {
      {scratch_.Path("etc/ldirectord/ldirectord.cf"), true},
      {scratch_.Path("etc/ha.d/ldirectord.cf"), true},
      {"ldirectord.cf", false},
      {"", false},  // the default, /etc/ldirectord/ldirectord.cf, is not listed here
      {scratch_.Path("etc/ldirectord/../ha.d/authkeys"), false},
      {scratch_.Path("etc/ha.d/authkeys"), false},
      {scratch_.Path("etc/ha.d/ldirectord.cf.bak"), false},
      {scratch_.Path("etc/ldirectord/sub/ldirectord.cf"), false},
      {scratch_.Path("etc/ldirectord/out.cf"), false},
      {scratch_.Path("etc/linked/ldirectord.cf"), false},
  };
  // Counts the creates that should reload, for comparison with the calls of systemctl after the
  // loop; a refusal that still reloaded would make them differ.
  size_t reloads = 0;
  for (const Case& c : cases) {
    HttpReply r = Create(c.path);
    if (c.allowed) {
      EXPECT_EQ(r.status, 200) << c.path << "\n" << Describe(r);
      EXPECT_EQ(ReadFile(c.path), ReadFile(kWorkedExampleFile)) << c.path;
      ++reloads;
      continue;
    }
    // The message shows the path as it was requested, with its dots and links unresolved; an empty
    // path appears as the default that stands in for it.
    const std::string shown = c.path.empty() ? "/etc/ldirectord/ldirectord.cf" : c.path;
    EXPECT_EQ(r.status, 500) << c.path << "\n" << Describe(r);
    EXPECT_EQ(r.body, R"({"code":500,"reason":"","message":")" +
                          JsonEscaped("生成ldirectord配置失败: 写入ldirectord配置文件失败: "
                                      "路径不在允许的列表中: " +
                                      shown) +
                          R"(","metadata":{}})")
        << c.path;
  }
  EXPECT_EQ(scratch_.systemctl().Calls().size(), reloads);
  EXPECT_EQ(ReadFile(scratch_.Path("secret/target.cf")), "the operator's file\n");
  // Whole listings are compared, so a temporary or backup file left behind by a refused write
  // would show up as an extra name.
  EXPECT_THAT(ListDir(scratch_.Path("secret")), ElementsAre("target.cf"));
  EXPECT_THAT(ListDir(scratch_.Path("etc/ha.d")), ElementsAre("authkeys", "ldirectord.cf"));
  EXPECT_THAT(ListDir(scratch_.Path("etc/ldirectord")), ElementsAre("ldirectord.cf", "out.cf"));
  EXPECT_EQ(ReadFile(scratch_.Path("etc/ha.d/authkeys")), "auth 1\n1 sha1 secret\n");
  // The bare name ldirectord.cf is relative, so this looks for it in the test's working directory.
  EXPECT_NE(::access("ldirectord.cf", F_OK), 0);
}

TEST_F(AllowListTest, RefusalReachesGrpcClientsWithStatusTwo) {
  // nullopt is the suite's success. It has to finish before the audit is read, since its calls are
  // what produce the lines.
  EXPECT_EQ(RunGrpcSuite(*agent_, scratch_, "AllowedPathsTest"), std::nullopt);
  // One create and four refusals, each logged once with the client's address.
  const std::string file = scratch_.Path("etc/ha.d/ldirectord.cf");
  const std::vector<std::string> audit = Audit();
  ASSERT_EQ(audit.size(), 5u) << agent_->Output();
  // The expression must match the whole line. The client's port and the duration vary, while the
  // digest is taken from the file on disk, so the line must describe what was really written.
  EXPECT_THAT(audit[0], ::testing::MatchesRegex(
                            "Applied ldirectord change: operation=CreateIpvsCluster "
                            "peer=\"127\\.0\\.0\\.1:[0-9]+\" identity=\"anonymous\" path=\"" +
                            file + "\" size=841 sha256=" + digest::Sha256Hex(ReadFile(file)) +
                            " reload=ok reload_duration=[0-9.]+ms"));
  for (size_t i = 1; i < audit.size(); ++i) {
    EXPECT_THAT(audit[i], ::testing::MatchesRegex(
                              "Refused ldirectord change: operation=(Create|Update)IpvsCluster "
                              "peer=\"127\\.0\\.0\\.1:[0-9]+\" identity=\"anonymous\" "
                              "reason=\"生成ldirectord配置失败: .*路径不在允许的列表中: .*\""));
  }
}

// Over HTTP: the change applied, a path refused, a definition refused by validation, and a
// failure to write, which is not a refusal.
TEST_F(AllowListTest, AuditLinesOverHttp) {
  const std::string file = scratch_.Path("etc/ldirectord/ldirectord.cf");
  ASSERT_EQ(Create(file).status, 200);
  // This path lies outside both entries, so the list refuses it before anything is written.
  ASSERT_EQ(Create(scratch_.Path("elsewhere.cf")).status, 500);
  // A cluster without a VIP fails validation, which gives the third audit line its reason.
  HttpReply r = Curl("POST", agent_->HttpUrl("/ipvs/cluster"), R"({"cluster":{}})",
                     {"Content-Type: application/json"});
  ASSERT_EQ(r.status, 500);
  // A directory at a path that the list admits: the request gets past the check and fails when the
  // file is opened.
  ASSERT_EQ(::mkdir(scratch_.Path("etc/ldirectord/taken").c_str(), 0755), 0);
  ASSERT_EQ(Create(scratch_.Path("etc/ldirectord/taken")).status, 500);
  // The audit is read only after this failure has been logged; read earlier, it could lack a line
  // that was merely late.
  ASSERT_EQ(
      agent_->WaitForMessages({"Failed to generate ldirectord config: 写入ldirectord配置文件失败: "
                               "open " +
                               scratch_.Path("etc/ldirectord/taken") + ": is a directory"}),
      std::nullopt);
  const std::string peer = "peer=\"127\\.0\\.0\\.1:[0-9]+\" identity=\"anonymous\"";
  const std::vector<std::string> audit = Audit();
  // Four creates but three lines, as the failed write is neither applied nor refused.
  ASSERT_EQ(audit.size(), 3u) << agent_->Output();
  EXPECT_THAT(audit[0],
              ::testing::MatchesRegex("Applied ldirectord change: operation=CreateIpvsCluster " +
                                      peer + " path=\"" + file +
                                      "\" size=841 sha256=" + digest::Sha256Hex(ReadFile(file)) +
                                      " reload=ok reload_duration=.*"));
  EXPECT_THAT(audit[1],
              ::testing::MatchesRegex("Refused ldirectord change: operation=CreateIpvsCluster " +
                                      peer + " reason=\".*路径不在允许的列表中: .*elsewhere.cf\""));
  EXPECT_THAT(audit[2], ::testing::MatchesRegex(
                            "Refused ldirectord change: operation=CreateIpvsCluster " + peer +
                            " reason=\"invalid IPVS cluster configuration: VIP不能为空\""));
}

// Runs without the allow list, so the limits alone decide which requests are refused.
TEST(LimitsTest, DefinitionsOverTheLimitsAreRefused) {
  Scratch scratch;
  const std::string conf = scratch.WriteConfig({});
  scratch.Write("conf/data.yaml",
                "data:\n  ldirectord:\n    max_services: 2\n    max_real_servers: 3\n");
  auto agent = Agent::Start({"-conf", conf}, scratch.systemctl());
  ASSERT_NE(agent, nullptr);
  ASSERT_TRUE(agent->WaitListening()) << agent->Output();
  const std::string file = scratch.Path("ldirectord.cf");
  struct Case {
    std::string body;
    std::string refusal;  // empty: created
  };
  // The worked example sits exactly on both limits and is accepted, so a limit is the largest
  // number allowed. Three services with one server each exceed only the first (3 > 2, but 3
  // servers in all); two services with two each exceed only the second (2 services, but 2 * 2 = 4
  // > 3).
  const Case cases[] = {
      // 2 services, 3 real servers.
      {WorkedExampleRequest(file), ""},
      {ClusterRequest(file, 3, 1), "虚拟服务数量超过上限: 3 > 2"},
      {ClusterRequest(file, 2, 2), "真实服务器总数超过上限: 4 > 3"},
  };
  for (const Case& c : cases) {
    HttpReply r =
        Curl("POST", agent->HttpUrl("/ipvs/cluster"), c.body, {"Content-Type: application/json"});
    if (c.refusal.empty()) {
      EXPECT_EQ(r.status, 200) << Describe(r);
      continue;
    }
    EXPECT_EQ(r.status, 500) << Describe(r);
    EXPECT_EQ(r.body, R"({"code":500,"reason":"","message":")" +
                          JsonEscaped("invalid IPVS cluster configuration: " + c.refusal) +
                          R"(","metadata":{}})");
  }
  // All cases name the same file and the accepted one comes first, so a refused definition that
  // was written would have replaced its contents, and one that reloaded would raise the count
  // below above 1.
  EXPECT_EQ(ReadFile(file), ReadFile(kWorkedExampleFile));
  EXPECT_EQ(scratch.systemctl().Calls().size(), 1u);
  ASSERT_TRUE(agent->Signal(SIGTERM));
  EXPECT_EQ(agent->Wait().code, 0) << agent->Output();
}

}  // namespace
}  // namespace ravelin::e2e
