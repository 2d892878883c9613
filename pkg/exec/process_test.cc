/*
 * Exercises the process handle against real child processes, mostly /bin/sh scripts. A test starts
 * a program, reads its output to the end or up to a known line, and then checks its exit state;
 * the known line proves that the script has got that far before the test acts on it. Calls that
 * should finish get the background context, and calls that should give up get one of 50 ms.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/exec/exec.h"
#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/testutil/eventually.h"
#include "pkg/testutil/write_mode.h"

namespace ravelin::exec {
namespace {

using namespace std::chrono_literals;

// Each test writes the program it starts as a shell script into a fresh directory.
class StartTest : public ::testing::Test {
 protected:
  // The file name is the same each time, so a test that runs several scripts waits for one before
  // it writes the next.
  std::string Script(std::string_view body) {
    return testutil::WriteMode(dir_.Join("prog"), "#!/bin/sh\n" + std::string(body), 0755);
  }

  Result<Process> StartScript(std::string_view body, const StartOptions& options = {}) {
    return Start(Script(body), {}, options);
  }

  // Every line the program writes until its output ends.
  static std::vector<std::string> AllLines(Process& p) {
    std::vector<std::string> lines;
    for (;;) {
      auto line = p.ReadLine(Context::Background());
      EXPECT_TRUE(line.has_value()) << line.error().Text();
      // A failed read ends the loop as well; the expectation above has recorded it, and going on
      // could repeat it forever.
      if (!line || !*line) return lines;
      lines.push_back(**line);
    }
  }

  static ExitState MustWait(Process& p) {
    auto state = p.Wait(Context::Background());
    EXPECT_TRUE(state.has_value()) << state.error().Text();
    // After a failed wait the test carries on with a default state instead of reading a missing
    // value.
    return state.value_or(ExitState{});
  }

  // A context that ends soon: for calls that are expected to give up.
  static std::pair<Context, CancelFunc> Soon() { return WithTimeout(Context::Background(), 50ms); }

  fsys::testing::TempDir dir_;
};

TEST_F(StartTest, LinesOfBothStreamsInTheOrderWritten) {
  // The blank line must come back as an empty string, distinct from the end of output, and the
  // last text must come back although no line feed closes it.
  Result<Process> p =
      StartScript("printf 'a\\n'; printf 'b\\n' >&2; printf '\\n'; printf 'no line feed'\n");
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  EXPECT_EQ(AllLines(*p), (std::vector<std::string>{"a", "b", "", "no line feed"}));
  ExitState state = MustWait(*p);
  EXPECT_EQ(state.code, 0);
  EXPECT_FALSE(state.Err().has_value());
}

TEST_F(StartTest, HowTheProgramEnded) {
  struct Case {
    const char* body;
    int code;
    int signal;
    const char* text;
  };
  // `$$` is the shell's own id, so the script signals itself. An ordinary exit leaves the signal
  // at 0, and a death by signal leaves the code at -1.
  const Case cases[] = {
      {"exit 3\n", 3, 0, "exit status 3"},
      {"kill -TERM $$\n", -1, SIGTERM, "signal: terminated"},
      {"kill -KILL $$\n", -1, SIGKILL, "signal: killed"},
  };
  for (const Case& c : cases) {
    Result<Process> p = StartScript(c.body);
    ASSERT_TRUE(p.has_value()) << p.error().Text();
    ExitState state = MustWait(*p);
    EXPECT_EQ(state.code, c.code) << c.body;
    EXPECT_EQ(state.signal, c.signal) << c.body;
    ASSERT_TRUE(state.Err().has_value()) << c.body;
    EXPECT_EQ(state.Err()->Text(), c.text);
  }
}

TEST_F(StartTest, EnvironmentAndWorkingDirectoryAsGiven) {
  const std::string work = dir_.Join("work");
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  // `${HOME-unset}` prints "unset" only when HOME is absent, which shows that the given
  // environment replaces the caller's instead of adding to it.
  Result<Process> p = StartScript(
      "printf '%s|%s|%s\\n' \"$ONLY\" \"${HOME-unset}\" \"$(pwd)\"\n",
      {.env = std::vector<std::string>{"ONLY=one value", "PATH=/usr/bin:/bin"}, .dir = work});
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  EXPECT_EQ(AllLines(*p), std::vector<std::string>{"one value|unset|" + work});
}

TEST_F(StartTest, StartsFreshWhateverTheCallerHolds) {
  // The caller blocks a signal, ignores another and holds a descriptor without
  // close-on-exec; the program sees none of it.
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigset_t old_mask;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_action {};
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &old_action), 0);
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  // dup2 leaves the copy without close-on-exec, and the fixed number 100 is one the script can
  // look up under /proc.
  ASSERT_GE(::dup2(sock, 100), 0);
  ::close(sock);

  Result<Process> shell = StartScript(
      "ps -o pgid= -p $$ | tr -d ' '\necho $$\nreadlink /proc/$$/fd/0\n"
      "if [ -e /proc/$$/fd/100 ]; then echo open; else echo closed; fi\n");
  // Read by the started program itself: a shell blocks signals for a moment around each fork.
  Result<Process> grep = Start("/bin/grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"});
  ::close(100);
  ::sigaction(SIGUSR2, &old_action, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  // The caller's mask and signal action are restored before these assertions, so a failed start
  // does not carry them into later tests.
  ASSERT_TRUE(shell.has_value()) << shell.error().Text();
  ASSERT_TRUE(grep.has_value()) << grep.error().Text();

  // The script prints its group id, its process id, the target of its standard input and the state
  // of descriptor 100, in that order.
  const std::vector<std::string> lines = AllLines(*shell);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], lines[1]) << "not the leader of a group of its own";
  EXPECT_EQ(lines[1], std::to_string(shell->Pid()));
  EXPECT_EQ(lines[2], "/dev/null");
  EXPECT_EQ(lines[3], "closed");
  const std::vector<std::string> status = AllLines(*grep);
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0], "SigBlk:\t0000000000000000");
  // The C library's own signals, below SIGRTMIN, are out of reach of every spawn attribute: it
  // leaves them ignored in the child when the caller has a handler for them.
  uint64_t ignored = std::stoull(status[1].substr(status[1].find('\t') + 1), nullptr, 16);
  // Signal n is bit n - 1 of the mask: signal 32 clears bit 31, which is 0x80000000.
  for (int sig = 32; sig < SIGRTMIN; ++sig) ignored &= ~(uint64_t{1} << (sig - 1));
  EXPECT_EQ(ignored, 0u) << status[1];
}

TEST_F(StartTest, SignalReachesTheProgramUntilItIsReaped) {
  // `exec` puts sleep in the shell's place under the same id, so the signal ends the program
  // itself and no child is left behind.
  Result<Process> p = StartScript("echo ready\nexec sleep 30\n");
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  auto line = p->ReadLine(Context::Background());
  ASSERT_TRUE(line && *line == "ready");
  ASSERT_TRUE(p->Signal(SIGTERM));
  ExitState state = MustWait(*p);
  EXPECT_EQ(state.signal, SIGTERM);

  // Reaped: the id may belong to anyone now.
  Result<void> late = p->Signal(SIGTERM);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().Text(), "signal " + std::to_string(p->Pid()) + ": no such process");
  // The second wait answers from the cached state, since the kernel reports an exit status only
  // once.
  EXPECT_EQ(MustWait(*p).signal, SIGTERM);
}

TEST_F(StartTest, ReadingGivesUpWithTheContextAndLosesNothing) {
  const std::string gate = dir_.Join("gate");
  // The script stops at its `read` until a writer opens the FIFO, so "par" stays an unfinished
  // line for as long as the test needs.
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  Result<Process> p =
      StartScript("echo one\nprintf 'par'\nread x <'" + gate + "'\nprintf 'tial\\n'\n");
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  auto line = p->ReadLine(Context::Background());
  ASSERT_TRUE(line && *line == "one");

  auto [ctx, cancel] = Soon();
  auto waiting = p->ReadLine(ctx);
  cancel();
  ASSERT_FALSE(waiting.has_value()) << "read a line that was not finished";
  EXPECT_EQ(waiting.error().Text(), "context deadline exceeded");

  // This open waits in turn until the script has opened the FIFO for reading; the line written
  // then lets it go on to "tial".
  int fd = ::open(gate.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "go\n", 3), 3);
  ::close(fd);
  EXPECT_EQ(AllLines(*p), std::vector<std::string>{"partial"});
}

TEST_F(StartTest, WaitGivesUpAndDroppingTheHandleKillsTheGroup) {
  // Two sleeps share the group: the background one, whose id `$!` prints, and the program itself
  // after `exec`.
  Result<Process> started = StartScript("sleep 30 &\necho $!\nexec sleep 30\n");
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  // Held in an optional so that reset() can run the destructor in the middle of the test.
  std::optional<Process> p(std::move(*started));
  auto line = p->ReadLine(Context::Background());
  ASSERT_TRUE(line && *line);
  const pid_t background = static_cast<pid_t>(std::stol(**line));
  const pid_t group = p->Pid();

  auto [ctx, cancel] = Soon();
  auto state = p->Wait(ctx);
  cancel();
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().Text(), "context deadline exceeded");
  // Signal 0 delivers nothing and only checks that the target exists.
  EXPECT_EQ(::kill(group, 0), 0) << "the program did not run on";

  p.reset();
  // The destructor reaps only the program. The background sleep is not our child, so its entry may
  // linger for a moment after the kill, hence the polling.
  EXPECT_TRUE(testutil::Eventually([&] { return ::kill(-group, 0) != 0 && errno == ESRCH; }))
      << "the group outlived the handle";
  // Cleans up when the expectation above has failed, so that no sleep outlives the test.
  if (::kill(background, 0) == 0) ::kill(background, SIGKILL);
}

TEST_F(StartTest, StartFailures) {
  const std::string missing = dir_.Join("missing");
  Result<Process> p = Start(missing, {});
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().Text(), "fork/exec " + missing + ": no such file or directory");

  StartOptions options;
  // The script exists and only the directory is missing, yet the error names the program's path.
  options.dir = missing;
  Result<Process> elsewhere = StartScript("exit 0\n", options);
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_EQ(elsewhere.error().Text(),
            "fork/exec " + dir_.Join("prog") + ": no such file or directory");
}

}  // namespace
}  // namespace ravelin::exec
