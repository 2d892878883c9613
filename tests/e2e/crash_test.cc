// The agent killed with SIGKILL while it writes a large file, at different moments: the
// file is always the old text or the new one, whole, and the next agent's write removes the
// hidden file that the killed one left, and nothing else.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/exec/exec.h"
#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/testutil/eventually.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/worked_example.h"

namespace ravelin::e2e {
namespace {

using fsys::testing::ListDir;
using fsys::testing::Lstat;
using fsys::testing::ReadFile;
using std::chrono::milliseconds;

constexpr char kJson[] = "Content-Type: application/json";

// The id of a process that has ended and been reaped.
pid_t GonePid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Whether `name` is that of a hidden file that the writer of process `pid` makes for the file.
bool HiddenFileOf(const std::string& name, pid_t pid) {
  return name.starts_with(".ldirectord.cf." + std::to_string(pid) + ".tmp");
}

// Kills once the hidden file has appeared, after `delay`; or after `delay` from the request
// on, when the write may not have begun.
struct Moment {
  bool after_hidden_file;
  milliseconds delay;
};

// What a kill left.
struct Outcome {
  bool whole = false;  // the old text or the new one
  bool new_text = false;
  bool hidden_file = false;
};

class CrashTest : public ::testing::Test {
 protected:
  std::unique_ptr<Agent> StartAgent() {
    auto agent = Agent::Start({"-conf", conf_}, scratch_.systemctl());
    if (agent != nullptr && !agent->WaitListening()) {
      ADD_FAILURE() << agent->Output();
      return nullptr;
    }
    return agent;
  }

  // Starts an agent, has it write the old text (which removes what earlier kills left), then
  // sends the large create and kills the agent at `m`.
  Outcome KillDuringTheCreate(const Moment& m) {
    auto agent = StartAgent();
    if (agent == nullptr) return {};
    HttpReply r = Curl("POST", agent->HttpUrl("/ipvs/cluster"), small_, {kJson});
    EXPECT_EQ(r.status, 200) << Describe(r);
    EXPECT_EQ(ListDir(etc_), clean_);
    const ino_t old_inode = Lstat(file_).st_ino;

    auto curl = exec::Start("/usr/bin/curl",
                            {"-sS", "--noproxy", "*", "-H", kJson, "-H", "Expect:", "--data-binary",
                             "@" + big_, agent->HttpUrl("/ipvs/cluster")});
    EXPECT_TRUE(curl) << curl.error().Text();
    if (m.after_hidden_file) {
      const auto until = std::chrono::steady_clock::now() + testutil::kPatience;
      bool seen = false;
      while (!seen && Lstat(file_).st_ino == old_inode &&
             std::chrono::steady_clock::now() < until) {
        for (const std::string& name : ListDir(etc_))
          seen = seen || HiddenFileOf(name, agent->Pid());
      }
      EXPECT_TRUE(seen || Lstat(file_).st_ino != old_inode) << "the write never began";
    }
    std::this_thread::sleep_for(m.delay);
    EXPECT_TRUE(agent->Signal(SIGKILL));
    EXPECT_EQ(agent->Wait().signal, SIGKILL);

    Outcome out;
    const std::string text = ReadFile(file_);
    out.whole = text == old_text_ || text == new_text_;
    out.new_text = text == new_text_;
    for (const std::string& name : ListDir(etc_)) {
      out.hidden_file = out.hidden_file || HiddenFileOf(name, agent->Pid());
    }
    return out;
  }

  Scratch scratch_;
  const std::string conf_ = scratch_.WriteConfig({});
  const std::string etc_ = scratch_.Path("etc");
  const std::string file_ = etc_ + "/ldirectord.cf";
  // 1000 services of 100 real servers: about 6 MB of file.
  const std::string big_ = scratch_.Write("big.json", ClusterRequest(file_, 1000, 100));
  const std::string small_ = WorkedExampleRequest(file_);
  std::string old_text_, new_text_;
  std::vector<std::string> clean_;  // what the directory holds after a write
};

TEST_F(CrashTest, KilledWriteLeavesTheOldOrTheNewTextWhole) {
  // The two texts, from an agent left alone.
  {
    auto agent = StartAgent();
    ASSERT_NE(agent, nullptr);
    HttpReply r = Curl("POST", agent->HttpUrl("/ipvs/cluster"), ReadFile(big_), {kJson});
    ASSERT_EQ(r.status, 200) << Describe(r);
    new_text_ = ReadFile(file_);
    ASSERT_GT(new_text_.size(), 6'000'000u);
    r = Curl("POST", agent->HttpUrl("/ipvs/cluster"), small_, {kJson});
    ASSERT_EQ(r.status, 200) << Describe(r);
    old_text_ = ReadFile(file_);
    ASSERT_TRUE(agent->Signal(SIGTERM));
    EXPECT_EQ(agent->Wait().code, 0) << agent->Output();
  }
  // What a cleanup must leave: another target's hidden file, and one of a live writer.
  clean_ = {"ldirectord.cf", ".ldirectord.cf." + std::to_string(::getpid()) + ".tmp5eed",
            ".other.cf." + std::to_string(GonePid()) + ".tmp5eed"};
  for (size_t i = 1; i < clean_.size(); ++i) scratch_.Write("etc/" + clean_[i], "not ours\n");
  std::sort(clean_.begin(), clean_.end());

  const Moment moments[] = {{true, milliseconds(0)},  {true, milliseconds(2)},
                            {true, milliseconds(5)},  {true, milliseconds(10)},
                            {true, milliseconds(30)}, {false, milliseconds(0)},
                            {false, milliseconds(50)}};
  bool hidden_file_left = false;
  std::string outcomes;
  auto kill = [&](const Moment& m) {
    const Outcome out = KillDuringTheCreate(m);
    EXPECT_TRUE(out.whole) << (m.after_hidden_file ? "+" : "") << m.delay.count() << "ms";
    hidden_file_left = hidden_file_left || out.hidden_file;
    outcomes += fmt::format(" {}{}ms:{}{}", m.after_hidden_file ? "+" : "", m.delay.count(),
                            out.new_text ? "new" : "old", out.hidden_file ? "+hidden" : "");
  };
  for (const Moment& m : moments) kill(m);
  // A kill at once after the hidden file appeared catches the write in progress, unless this
  // process was kept waiting longer than the write took.
  for (int tries = 0; !hidden_file_left && tries < 10; ++tries) kill({true, milliseconds(0)});
  EXPECT_TRUE(hidden_file_left);
  std::cout << "after each kill:" << outcomes << "\n";

  // The last kill's hidden file, if any, goes with the next write.
  auto agent = StartAgent();
  ASSERT_NE(agent, nullptr);
  HttpReply r = Curl("POST", agent->HttpUrl("/ipvs/cluster"), small_, {kJson});
  EXPECT_EQ(r.status, 200) << Describe(r);
  EXPECT_EQ(ListDir(etc_), clean_);
  ASSERT_TRUE(agent->Signal(SIGTERM));
  EXPECT_EQ(agent->Wait().code, 0) << agent->Output();
}

}  // namespace
}  // namespace ravelin::e2e
