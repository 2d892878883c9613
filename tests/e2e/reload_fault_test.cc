// A systemctl that is missing, fails, hangs past the request's time limit or is killed: each
// create is answered with what went wrong, the file it wrote stays, and nothing that the run
// started is left behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/testutil/eventually.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/worked_example.h"

namespace ravelin::e2e {
namespace {

using fsys::testing::ReadFile;

// Whether `pid` names no running process: gone, or a zombie waiting for a parent that is not
// ours to reap it.
bool NotRunning(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t state = stat.rfind(") ");
  return stat.empty() || (state != std::string::npos && stat[state + 2] == 'Z');
}

TEST(ReloadFaultTest, EachFailureIsAnsweredAndTheFileStaysWritten) {
  Scratch scratch;
  ServerConfig config;
  config.timeout = "2s";  // the hanging run is killed when it runs out
  auto agent = Agent::Start({"-conf", scratch.WriteConfig(config)}, scratch.systemctl());
  ASSERT_NE(agent, nullptr);
  ASSERT_TRUE(agent->WaitListening()) << agent->Output();
  FakeSystemctl& systemctl = scratch.systemctl();

  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;  // after "重新加载ldirectord服务失败: "
    std::string output_logged;
  };
  const std::string job_failed =
      "Job for ldirectord.service failed because the control process exited with error "
      "code.\nSee \"systemctl status ldirectord.service\" for details.\n";
  const Case cases[] = {
      {"exits-1", [&] { systemctl.ExitWith(1, job_failed); },
       "执行systemctl reload失败: exit status 1, 输出: " + job_failed, job_failed},
      {"hangs",
       [&] {
         systemctl.ExitWith(0, "");
         systemctl.LeaveChildren(true);
         systemctl.Close();
       },
       "执行systemctl reload失败: signal: killed, 输出: ", ""},
      {"terminated",
       [&] {
         systemctl.Open();
         systemctl.LeaveChildren(false);
         systemctl.KillItselfWith("TERM", "stopping\n");
       },
       "执行systemctl reload失败: signal: terminated, 输出: stopping\n", "stopping\n"},
      {"interrupted", [&] { systemctl.KillItselfWith("INT", ""); },
       "执行systemctl reload失败: signal: interrupt, 输出: ", ""},
      {"missing", [&] { systemctl.Remove(); },
       "找不到systemctl命令: exec: \"systemctl\": executable file not found in $PATH", ""},
  };
  for (const Case& c : cases) {
    c.arrange();
    const size_t runs = systemctl.Calls().size();
    const std::string file = scratch.Path(c.name + "/ldirectord.cf");
    HttpReply r = Curl("POST", agent->HttpUrl("/ipvs/cluster"), WorkedExampleRequest(file),
                       {"Content-Type: application/json"});
    const std::string error = "重新加载ldirectord服务失败: " + c.error;
    EXPECT_EQ(r.status, 500) << c.name << "\n" << Describe(r);
    EXPECT_EQ(r.body,
              R"({"code":500,"reason":"","message":")" + JsonEscaped(error) + R"(","metadata":{}})")
        << c.name;
    EXPECT_EQ(ReadFile(file), ReadFile(kWorkedExampleFile)) << c.name;
    EXPECT_EQ(systemctl.Calls().size(), runs + (c.name == "missing" ? 0 : 1)) << c.name;
    std::vector<std::string> logged = {"Failed to reload ldirectord service: " + c.error};
    if (c.name != "missing") {
      logged.push_back("Failed to reload ldirectord service, output: " + c.output_logged);
    }
    EXPECT_EQ(agent->WaitForMessages(logged), std::nullopt) << c.name << "\n" << agent->Output();
  }

  // The hanging run was killed with its whole process group: the child it started is gone
  // too, not left to run on without it.
  const std::vector<pid_t> children = systemctl.Children();
  ASSERT_EQ(children.size(), 1u);
  EXPECT_TRUE(testutil::Eventually([&] { return NotRunning(children[0]); }))
      << "the child " << children[0] << " of the killed run still runs";

  ASSERT_TRUE(agent->Signal(SIGTERM));
  EXPECT_EQ(agent->Wait().code, 0) << agent->Output();
}

}  // namespace
}  // namespace ravelin::e2e
