#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pkg/exec/exec.h"
#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/testutil/eventually.h"
#include "pkg/testutil/write_mode.h"

namespace ravelin::exec {
namespace {

using namespace std::chrono_literals;

// Each test writes the program it runs as a shell script into a fresh directory.
class CombinedOutputTest : public ::testing::Test {
 protected:
  std::string Script(std::string_view body) {
    return testutil::WriteMode(dir_.Join("prog"), "#!/bin/sh\n" + std::string(body), 0755);
  }

  // Kills a process group that a script reported, so no test leaves processes behind.
  static void KillGroup(const std::string& pid_line) {
    pid_t pid = static_cast<pid_t>(std::stol(pid_line));
    if (pid > 1) ::kill(-pid, SIGKILL);
  }

  fsys::testing::TempDir dir_;
};

TEST_F(CombinedOutputTest, ExitStatusAndOutput) {
  struct Case {
    const char* body;
    const char* want_output;
    const char* want_error;  // nullptr: success
  };
  const Case cases[] = {
      {"exit 0\n", "", nullptr},
      {"printf 'a\\n'; printf 'b\\n' >&2; printf 'c\\n'\n", "a\nb\nc\n", nullptr},
      {"echo 'Job for ldirectord.service failed.' >&2\necho 'See journal.' >&2\nexit 1\n",
       "Job for ldirectord.service failed.\nSee journal.\n", "exit status 1"},
      {"exit 255\n", "", "exit status 255"},
      {"printf 'partial'; kill -TERM $$\n", "partial", "signal: terminated"},
  };
  for (const Case& c : cases) {
    Output out = CombinedOutput(Context::Background(), Script(c.body), {});
    EXPECT_EQ(out.combined, c.want_output) << c.body;
    if (c.want_error == nullptr) {
      EXPECT_FALSE(out.error.has_value()) << c.body << ": " << out.error->Text();
    } else {
      ASSERT_TRUE(out.error.has_value()) << c.body;
      EXPECT_EQ(out.error->Text(), c.want_error) << c.body;
    }
  }
}

TEST_F(CombinedOutputTest, ArgumentsReachTheProgramVerbatim) {
  const std::vector<std::string> args = {"reload", "with space", "$(touch x)", "'q'\"", "", "*"};
  Output out = CombinedOutput(Context::Background(), Script("printf '[%s]\\n' \"$@\"\n"), args);
  ASSERT_FALSE(out.error.has_value()) << out.error->Text();
  EXPECT_EQ(out.combined, "[reload]\n[with space]\n[$(touch x)]\n['q'\"]\n[]\n[*]\n");
}

TEST_F(CombinedOutputTest, StandardInputIsEmpty) {
  Output out = CombinedOutput(Context::Background(), Script("wc -c | tr -d ' '\n"), {});
  ASSERT_FALSE(out.error.has_value()) << out.error->Text();
  EXPECT_EQ(out.combined, "0\n");
}

TEST_F(CombinedOutputTest, InheritsNoOtherDescriptor) {
  // A listening socket opened without close-on-exec, as some libraries do.
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  ASSERT_GE(::dup2(sock, 100), 0);
  ::close(sock);
  Output out = CombinedOutput(Context::Background(),
                              Script("for fd in 0 1 2 100; do\n"
                                     "  if [ -e /proc/$$/fd/$fd ]; then echo \"$fd open\"; "
                                     "else echo \"$fd closed\"; fi\n"
                                     "done\n"),
                              {});
  ::close(100);
  ASSERT_FALSE(out.error.has_value()) << out.error->Text();
  EXPECT_EQ(out.combined, "0 open\n1 open\n2 open\n100 closed\n");
}

TEST_F(CombinedOutputTest, RunsInItsOwnProcessGroup) {
  Output out = CombinedOutput(Context::Background(), Script("ps -o pgid= -p $$\necho $$\n"), {});
  ASSERT_FALSE(out.error.has_value()) << out.error->Text();
  size_t nl = out.combined.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(std::stol(out.combined.substr(0, nl)), std::stol(out.combined.substr(nl + 1)));
  EXPECT_NE(std::stol(out.combined.substr(0, nl)), ::getpgrp());
}

TEST_F(CombinedOutputTest, NotStartedWhenTheContextHasEnded) {
  const std::string marker = dir_.Join("started");
  const std::string prog = Script("touch '" + marker + "'\n");

  auto [cancelled, cancel] = WithCancel(Context::Background());
  cancel();
  Output out = CombinedOutput(cancelled, prog, {});
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->Text(), "context canceled");

  auto [expired, cancel_expired] = WithDeadline(Context::Background(), Clock::now() - 1s);
  out = CombinedOutput(expired, prog, {});
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->Text(), "context deadline exceeded");
  cancel_expired();

  EXPECT_TRUE(out.combined.empty());
  EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "the program ran";
}

TEST_F(CombinedOutputTest, KilledWhenTheContextEnds) {
  // A descendant in the same group holds the output open too: both die with the group.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 300ms);
  Output out = CombinedOutput(ctx, Script("echo started\nsleep 60 &\nsleep 60\necho late\n"), {});
  cancel();
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->Text(), "signal: killed");
  EXPECT_EQ(out.combined, "started\n");
}

TEST_F(CombinedOutputTest, CancelKillsAtOnce) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  const std::string ready = dir_.Join("ready");
  ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
  std::thread canceller([&, cancel = cancel] {
    // Opening the FIFO waits until the program has opened its end: it is running.
    int fd = ::open(ready.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    cancel();
  });
  Output out = CombinedOutput(ctx, Script("exec 3>'" + ready + "'\nexec 3>&-\nsleep 60\n"), {});
  canceller.join();
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->Text(), "signal: killed");
}

TEST_F(CombinedOutputTest, DoesNotWaitForDescendantsThatLeftTheGroup) {
  // The descendant escapes the group kill with a session of its own and writes later; the
  // run must end when the program is reaped, not when the pipe is closed by everyone.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 300ms);
  Output out =
      CombinedOutput(ctx, Script("setsid sh -c 'sleep 20; echo late' &\necho $!\nsleep 60\n"), {});
  cancel();
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->Text(), "signal: killed");
  ASSERT_FALSE(out.combined.empty());
  EXPECT_EQ(out.combined.find("late"), std::string::npos);
  KillGroup(out.combined);
}

TEST_F(CombinedOutputTest, NormalExitDoesNotWaitForBackgroundWriters) {
  Output out = CombinedOutput(Context::Background(),
                              Script("(sleep 20; echo late) &\necho $$\necho done\n"), {});
  ASSERT_FALSE(out.error.has_value()) << out.error->Text();
  ASSERT_NE(out.combined.find("\ndone\n"), std::string::npos) << out.combined;
  EXPECT_EQ(out.combined.find("late"), std::string::npos);
  KillGroup(out.combined);
}

// Makes poll (and ppoll) fail with ENOMEM for the calling thread and the processes it starts,
// but only when asked about a single descriptor, as a run does once the output pipe has ended
// and it waits for the program alone. A seccomp filter, so that nothing else is disturbed:
// lowering RLIMIT_NOFILE would refuse poll too, but the sanitizers need descriptors of their
// own (UndefinedBehaviorSanitizer then reports valid objects as having an invalid vptr).
bool FailSingleDescriptorPolls() {
  constexpr uint32_t kFail = SECCOMP_RET_ERRNO | (ENOMEM & SECCOMP_RET_DATA);
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_poll, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ppoll, 0, 3),
      // The low half of the descriptor count, on this little-endian machine.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 1, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, kFail),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

TEST_F(CombinedOutputTest, FailedPollKillsTheGroupInsteadOfWaitingForIt) {
  // The program closes its output, leaves a member of its group running and sleeps: the run
  // reads the pid line, sees the pipe end, and its next poll fails. Reaping without the kill
  // would wait out the sleep and leave the member behind.
  const std::string prog = Script("echo $$\nexec >/dev/null 2>&1\nsleep 120 &\nsleep 10\n");
  Output out;
  int filter_error = 0;
  std::thread([&] {
    if (FailSingleDescriptorPolls()) {
      out = CombinedOutput(Context::Background(), prog, {});
    } else {
      filter_error = errno;
    }
  }).join();
  if (filter_error != 0) GTEST_SKIP() << "no seccomp filter: " << std::strerror(filter_error);
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->Text(), "poll: cannot allocate memory");
  ASSERT_FALSE(out.combined.empty());
  const pid_t group = static_cast<pid_t>(std::stol(out.combined));
  EXPECT_TRUE(testutil::Eventually([group] { return ::kill(-group, 0) != 0 && errno == ESRCH; }))
      << "the group outlived the run";
  KillGroup(out.combined);
}

TEST_F(CombinedOutputTest, StartFailures) {
  const std::string no_exec = testutil::WriteMode(dir_.Join("noexec"), "#!/bin/sh\n", 0644);
  const std::string no_shebang = testutil::WriteMode(dir_.Join("noshebang"), "echo hi\n", 0755);
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {no_exec, "fork/exec " + no_exec + ": permission denied"},
      {no_shebang, "fork/exec " + no_shebang + ": exec format error"},
      {dir_.Join("missing"), "fork/exec " + dir_.Join("missing") + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    Output out = CombinedOutput(Context::Background(), c.path, {});
    ASSERT_TRUE(out.error.has_value()) << c.path;
    EXPECT_EQ(out.error->Text(), c.want);
    EXPECT_TRUE(out.combined.empty());
  }
}

// The system's runner searches the PATH of this process's environment, left as it is: setting
// it here would race with the threads that read it. A PATH chosen for the agent is the business
// of the end-to-end tests, which start the binary with a fake systemctl first on it.
TEST_F(CombinedOutputTest, RunnerSearchesThePathOfTheEnvironment) {
  const char* env = std::getenv("PATH");
  ASSERT_NE(env, nullptr);
  std::shared_ptr<const Runner> runner = NewRunner();
  Result<std::string> want = LookPath("sh", env);
  ASSERT_TRUE(want.has_value()) << want.error().Text();
  Result<std::string> found = runner->LookPath("sh");
  ASSERT_TRUE(found.has_value()) << found.error().Text();
  EXPECT_EQ(*found, *want);
  Result<std::string> missing = runner->LookPath("ravelin-no-such-program");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(),
            "exec: \"ravelin-no-such-program\": executable file not found in $PATH");

  const std::string prog =
      testutil::WriteMode(dir_.Join("systemctl"), "#!/bin/sh\necho \"$@\"\n", 0755);
  Output out = runner->CombinedOutput(Context::Background(), prog, {"reload", "x.service"});
  EXPECT_FALSE(out.error.has_value());
  EXPECT_EQ(out.combined, "reload x.service\n");
}

}  // namespace
}  // namespace ravelin::exec
