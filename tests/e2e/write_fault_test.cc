// Files that cannot be written: the path is a directory, a FIFO, a device, a link into a
// directory that does not exist, a path with a NUL, on a read-only file system, on a full one. Each
// create is answered with the error, whatever was at the path is as it was, no hidden file is left
// beside it, and nothing is reloaded.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/exec/exec.h"
#include "pkg/fsys/testing/temp_dir.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/worked_example.h"

namespace ravelin::e2e {
namespace {

using fsys::testing::ListDir;
using fsys::testing::Lstat;
using fsys::testing::ReadFile;
using ::testing::ElementsAre;

// Mounts a small tmpfs on $1 and makes $2 read-only, then runs the rest of the arguments.
constexpr char kMounts[] =
    "set -e; m=/usr/bin/mount; $m -t tmpfs -o size=64k ravelin-full \"$1\"; "
    "$m --bind \"$2\" \"$2\"; $m -o remount,bind,ro \"$2\"; shift 2; exec \"$@\"";

std::string Readlink(const std::string& path) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

class WriteFaultTest : public ::testing::Test {
 protected:
  // Whether `agent` came to serve; it is stopped at the end either way.
  bool Serve(std::unique_ptr<Agent> agent) {
    agent_ = std::move(agent);
    if (agent_ == nullptr) return false;
    if (agent_->WaitListening()) return true;
    ADD_FAILURE() << agent_->Output();
    return false;
  }
  void TearDown() override {
    if (agent_ == nullptr) return;
    ASSERT_TRUE(agent_->Signal(SIGTERM));
    EXPECT_EQ(agent_->Wait().code, 0) << agent_->Output();
  }

  HttpReply Create(const std::string& body) {
    return Curl("POST", agent_->HttpUrl("/ipvs/cluster"), body, {"Content-Type: application/json"});
  }
  // The answer to a create whose file could not be written because of `error`.
  static std::string Failure(const std::string& error) {
    return R"({"code":500,"reason":"","message":")" +
           JsonEscaped("生成ldirectord配置失败: 写入ldirectord配置文件失败: " + error) +
           R"(","metadata":{}})";
  }

  Scratch scratch_;
  std::unique_ptr<Agent> agent_;
};

TEST_F(WriteFaultTest, PathsThatCannotBeWritten) {
  ASSERT_TRUE(Serve(Agent::Start({"-conf", scratch_.WriteConfig({})}, scratch_.systemctl())));
  const std::string etc = scratch_.Path("etc");

  const std::string dir = scratch_.Write("etc/ldirectord.cf/keep", "kept\n");
  const std::string as_dir = etc + "/ldirectord.cf";
  HttpReply r = Create(WorkedExampleRequest(as_dir));
  EXPECT_EQ(r.status, 500) << Describe(r);
  EXPECT_EQ(r.body, Failure("open " + as_dir + ": is a directory"));
  EXPECT_THAT(ListDir(as_dir), ElementsAre("keep"));
  EXPECT_EQ(ReadFile(dir), "kept\n");

  // A dangling link is followed as open(2) would: into a missing directory it fails, and the
  // directory is not made; into an existing one the target is created and the link stays.
  const std::string missing = scratch_.Path("missing/ldirectord.cf");
  const std::string into_missing = etc + "/missing.cf";
  ASSERT_EQ(::symlink(missing.c_str(), into_missing.c_str()), 0);
  r = Create(WorkedExampleRequest(into_missing));
  EXPECT_EQ(r.status, 500) << Describe(r);
  EXPECT_EQ(r.body, Failure("open " + into_missing + ": no such file or directory"));
  EXPECT_EQ(Readlink(into_missing), missing);
  EXPECT_NE(::access(scratch_.Path("missing").c_str(), F_OK), 0);

  const std::string dangling = etc + "/dangling.cf";
  ASSERT_EQ(::symlink("target.cf", dangling.c_str()), 0);
  r = Create(WorkedExampleRequest(dangling));
  EXPECT_EQ(r.status, 200) << Describe(r);
  EXPECT_EQ(ReadFile(etc + "/target.cf"), ReadFile(kWorkedExampleFile));
  EXPECT_EQ(Readlink(dangling), "target.cf");

  EXPECT_THAT(ListDir(etc), ElementsAre("dangling.cf", "ldirectord.cf", "missing.cf", "target.cf"));
  EXPECT_EQ(scratch_.systemctl().Calls().size(), 1u);
}

// What is at the path is looked at without opening it: a FIFO, a socket or a device is
// refused at once with an error that names it (a FIFO used to hold the reload lock until
// someone read it, a device was written), and a NUL, which would cut the path short, is
// refused before anything is made. The agent goes on serving: a create after them succeeds.
TEST_F(WriteFaultTest, NonRegularTargetsAndNulAreRefusedAtOnce) {
  ASSERT_TRUE(Serve(Agent::Start({"-conf", scratch_.WriteConfig({})}, scratch_.systemctl())));
  const std::string etc = scratch_.Path("etc");
  ASSERT_EQ(::mkdir(etc.c_str(), 0755), 0);
  const std::string fifo = etc + "/fifo.cf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string null = etc + "/null.cf";
  ASSERT_EQ(::symlink("/dev/null", null.c_str()), 0);
  const std::string nul_name = etc + std::string("/ldirectord.cf\0.bak", 19);
  const std::string nul_dir = etc + std::string("/sub\0dir/ldirectord.cf", 22);
  struct Case {
    std::string path;
    std::string error;  // the whole message
  };
  const Case cases[] = {
      {fifo, "写入ldirectord配置文件失败: open " + fifo + ": is a named pipe"},
      {null, "写入ldirectord配置文件失败: open " + null + ": is a character device"},
      {nul_name, "写入ldirectord配置文件失败: open " + nul_name + ": invalid argument"},
      {nul_dir,
       "创建配置目录失败: mkdir " + etc + std::string("/sub\0dir", 8) + ": invalid argument"},
  };
  for (const Case& c : cases) {
    HttpReply r = Create(WorkedExampleRequest(JsonEscaped(c.path)));
    EXPECT_EQ(r.status, 500) << Describe(r);
    EXPECT_EQ(r.body, R"({"code":500,"reason":"","message":")" +
                          JsonEscaped("生成ldirectord配置失败: " + c.error) +
                          R"(","metadata":{}})");
  }
  EXPECT_TRUE(S_ISFIFO(Lstat(fifo).st_mode));
  EXPECT_THAT(ListDir(etc), ElementsAre("fifo.cf", "null.cf"));
  EXPECT_TRUE(scratch_.systemctl().Calls().empty());

  const std::string file = etc + "/ldirectord.cf";
  HttpReply r = Create(WorkedExampleRequest(file));
  EXPECT_EQ(r.status, 200) << Describe(r);
  EXPECT_EQ(ReadFile(file), ReadFile(kWorkedExampleFile));
  EXPECT_EQ(scratch_.systemctl().Calls().size(), 1u);
}

TEST_F(WriteFaultTest, ReadOnlyAndFullFileSystems) {
  const std::string ro = scratch_.Path("ro");
  const std::string full = scratch_.Path("full");
  const std::string ro_file = scratch_.Write("ro/ldirectord.cf", "the operator's file\n");
  ASSERT_EQ(::mkdir(full.c_str(), 0755), 0);
  // The same mounts in a throwaway namespace first, to tell a machine that cannot from a
  // fault of the agent.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::minutes(1));
  const exec::Output probe = exec::CombinedOutput(
      ctx, "/usr/bin/unshare", {"-m", "/bin/sh", "-c", kMounts, "sh", full, ro, "/bin/true"});
  cancel();
  if (::geteuid() != 0 || probe.error) {
    GTEST_SKIP() << "needs root to mount a full and a read-only file system in a mount "
                    "namespace of the agent's own (unshare -m): "
                 << probe.combined;
  }
  ASSERT_TRUE(Serve(Agent::StartProgram(
      "/usr/bin/unshare",
      {"-m", "/bin/sh", "-c", kMounts, "sh", full, ro, kBinary, "-conf", scratch_.WriteConfig({})},
      scratch_.systemctl())));

  const struct stat before = Lstat(ro_file);
  HttpReply r = Create(WorkedExampleRequest(ro_file));
  EXPECT_EQ(r.status, 500) << Describe(r);
  EXPECT_EQ(r.body, Failure("open " + ro_file + ": read-only file system"));
  EXPECT_EQ(ReadFile(ro_file), "the operator's file\n");
  EXPECT_EQ(Lstat(ro_file).st_ino, before.st_ino);
  EXPECT_EQ(Lstat(ro_file).st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_THAT(ListDir(ro), ElementsAre("ldirectord.cf"));

  // The tmpfs is seen only from the agent's namespace, through its root.
  const std::string full_file = full + "/ldirectord.cf";
  const std::string seen = "/proc/" + std::to_string(agent_->Pid()) + "/root" + full;
  r = Create(WorkedExampleRequest(full_file));
  ASSERT_EQ(r.status, 200) << Describe(r);
  ASSERT_EQ(ReadFile(seen + "/ldirectord.cf"), ReadFile(kWorkedExampleFile));
  // About 140 kB do not fit in 64 kB.
  r = Create(ClusterRequest(full_file, 20, 100));
  EXPECT_EQ(r.status, 500) << Describe(r);
  EXPECT_EQ(r.body, Failure("write " + full_file + ": no space left on device"));
  EXPECT_EQ(ReadFile(seen + "/ldirectord.cf"), ReadFile(kWorkedExampleFile));
  EXPECT_THAT(ListDir(seen), ElementsAre("ldirectord.cf"));
  // The failed write gave back the space it took.
  r = Create(WorkedExampleWithPeerRequest(full_file));
  EXPECT_EQ(r.status, 200) << Describe(r);
  EXPECT_EQ(ReadFile(seen + "/ldirectord.cf"), ReadFile(kWorkedExamplePeerFile));
  EXPECT_THAT(ListDir(seen), ElementsAre("ldirectord.cf"));

  EXPECT_EQ(scratch_.systemctl().Calls().size(), 2u);
}

}  // namespace
}  // namespace ravelin::e2e
