// How the repository classes each apply for its observer, and what else it tells it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/biz/apply_observer.h"
#include "internal/data/ipvs_repo.h"
#include "pkg/exec/testing/recording_runner.h"
#include "pkg/fsys/allowed_paths.h"
#include "pkg/fsys/testing/faulty_fs.h"
#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/testutil/capture_logger.h"
#include "pkg/testutil/eventually.h"
#include "pkg/testutil/write_mode.h"

namespace ravelin::data {
namespace {

using namespace std::chrono_literals;

// Keeps what the repository reports, in the order the calls arrive. One mutex guards every field,
// because in the lock test two threads apply through the same observer.
class RecordingObserver final : public biz::ApplyObserver {
 public:
  void Applied(biz::ApplyResult result) override {
    std::lock_guard lock(mu_);
    results.push_back(result);
  }
  void LockWaited(std::chrono::nanoseconds waited) override {
    std::lock_guard lock(mu_);
    lock_waits.push_back(waited);
  }
  // Only the count is kept. Two reloads after a rollback show that both runs were reported,
  // whatever each of them took.
  void Reloaded(std::chrono::nanoseconds) override {
    std::lock_guard lock(mu_);
    ++reloads;
  }
  void Written(size_t bytes) override {
    std::lock_guard lock(mu_);
    written.push_back(bytes);
  }

  std::mutex mu_;
  std::vector<biz::ApplyResult> results;
  std::vector<std::chrono::nanoseconds> lock_waits;
  int reloads = 0;
  std::vector<size_t> written;
};

// A definition with two tcp services on one VIP, at port 80 and at `second_port`. The default
// gives 80 and 443, which the renderer accepts; passing 80 gives the same service twice, which it
// refuses.
biz::IpvsCluster Cluster(const std::string& path, int second_port = 443) {
  biz::IpvsCluster c;
  c.VIP = "192.0.2.10";
  c.Priority = "master";
  c.NodeIP = "198.51.100.21";
  c.PeerIP = "198.51.100.22";
  c.LdirectordConfigDir = path;
  for (int port : {80, second_port}) {
    biz::VirtualService s;
    s.Port = port;
    s.Protocol = "tcp";
    s.Scheduler = "wrr";
    s.RealServers = {biz::RealServer{"198.51.100.31", 1, "gate"}};
    c.Services.push_back(s);
  }
  return c;
}

class IpvsRepoObserverTest : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_EQ(::mkdir(dir_.Join("bin").c_str(), 0755), 0); }

  // Builds a new observer along with the repository, so counts start from nothing at each call. It
  // must run before anything uses `repo_` or `observer_`, which are null until then.
  void Open(LdirectordOptions options = {}) {
    auto logger = std::make_shared<testutil::CaptureLogger>();
    observer_ = std::make_shared<RecordingObserver>();
    repo_ = NewIpvsRepo(NewData(logger)->data, logger,
                        std::make_shared<exec::testing::RecordingRunner>(dir_.Join("bin")),
                        std::make_shared<fsys::testing::FaultyFileSystem>(), std::move(options),
                        observer_);
  }
  // The script appends its arguments to calls.log before it runs `body`, so the log exists as soon
  // as a run has started, even one that then sleeps or fails.
  void FakeSystemctl(const std::string& body) {
    testutil::WriteMode(dir_.Join("bin/systemctl"),
                        "#!/bin/sh\necho \"$@\" >> '" + dir_.Join("calls.log") + "'\n" + body,
                        0755);
  }
  std::string Out(const std::string& name) const { return dir_.Join(name); }

  fsys::testing::TempDir dir_;
  std::shared_ptr<RecordingObserver> observer_;
  std::shared_ptr<biz::IpvsRepo> repo_;
};

TEST_F(IpvsRepoObserverTest, EachOutcomeIsClassedOnce) {
  struct Case {
    std::string name;
    std::function<void(IpvsRepoObserverTest&)> setup;
    biz::IpvsCluster cluster;
    biz::ApplyResult want;
    bool written;
    // True also where there is no systemctl: the attempt to reload is reported whether or not a
    // program could be run.
    bool reloaded;
  };
  const std::vector<Case> cases = {
      {"written and reloaded", [](auto& t) { t.FakeSystemctl(""); }, Cluster(Out("a.cf")),
       biz::ApplyResult::kSuccess, true, true},
      {"reload exits 1", [](auto& t) { t.FakeSystemctl("exit 1\n"); }, Cluster(Out("a.cf")),
       biz::ApplyResult::kReloadError, true, true},
      {"no systemctl", [](auto&) {}, Cluster(Out("a.cf")), biz::ApplyResult::kReloadError, true,
       true},
      {"the path is a directory",
       [](auto& t) {
         t.FakeSystemctl("");
         ASSERT_EQ(::mkdir(t.Out("taken").c_str(), 0755), 0);
       },
       Cluster(Out("taken")), biz::ApplyResult::kWriteError, false, false},
      {"two services on one port, refused by the renderer", [](auto& t) { t.FakeSystemctl(""); },
       Cluster(Out("a.cf"), 80), biz::ApplyResult::kInvalid, false, false},
      {"a path not allowed",
       [](auto& t) {
         t.FakeSystemctl("");
         LdirectordOptions options;
         // Only files under etc/ are allowed, and a.cf lies beside that directory, so the path is
         // refused before any write.
         options.allowed_paths = fsys::AllowedPaths::Parse({t.Out("etc/")}).value();
         // Replaces the repository and observer the loop has just opened. The loop reads
         // `observer_` only after the create, so it sees the new one.
         t.Open(std::move(options));
       },
       Cluster(Out("a.cf")), biz::ApplyResult::kInvalid, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(dir_.Join("bin/systemctl").c_str());
    // Comes before the setup, since a setup may open again with options of its own.
    Open();
    c.setup(*this);
    (void)repo_->CreateIpvsCluster(Context::Background(), c.cluster);
    EXPECT_EQ(observer_->results, std::vector<biz::ApplyResult>{c.want});
    // One wait is reported even for a refused definition or path: the lock is taken before the
    // definition is rendered.
    EXPECT_EQ(observer_->lock_waits.size(), 1u);
    EXPECT_EQ(observer_->written.size(), c.written ? 1u : 0u);
    EXPECT_EQ(observer_->reloads, c.reloaded ? 1 : 0);
  }
}

// The reload after a rollback is a run of systemctl like the first, and is timed as one; the
// apply is still one failed reload.
TEST_F(IpvsRepoObserverTest, TheReloadAfterARollbackIsTimedToo) {
  // The script has logged its own run by the time it counts lines: the first run counts 1 and
  // exits 1, the second counts 2 and succeeds.
  FakeSystemctl("if [ \"$(wc -l < '" + dir_.Join("calls.log") + "')\" -eq 1 ]; then exit 1; fi\n");
  LdirectordOptions options;
  options.rollback = true;
  Open(std::move(options));
  ASSERT_FALSE(repo_->CreateIpvsCluster(Context::Background(), Cluster(Out("a.cf"))));
  EXPECT_EQ(observer_->results, std::vector<biz::ApplyResult>{biz::ApplyResult::kReloadError});
  EXPECT_EQ(observer_->reloads, 2);
  // Putting the previous state back reports no size; the single entry is the rendered file's.
  EXPECT_EQ(observer_->written.size(), 1u);
}

TEST_F(IpvsRepoObserverTest, TheSizeIsThatOfTheFileWritten) {
  FakeSystemctl("");
  Open();
  ASSERT_TRUE(repo_->UpdateIpvsCluster(Context::Background(), Cluster(Out("a.cf"))).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(Out("a.cf").c_str(), &st), 0);
  // The size reported must equal what is on disk, in bytes, and be reported once.
  EXPECT_EQ(observer_->written, std::vector<size_t>{static_cast<size_t>(st.st_size)});
}

TEST_F(IpvsRepoObserverTest, AWaiterWhoseTimeRunsOutIsALockTimeout) {
  // The first create holds the lock while its reload sleeps.
  FakeSystemctl("sleep 2\n");
  Open();
  std::optional<Result<void>> first;
  std::thread holder(
      [&] { first = repo_->CreateIpvsCluster(Context::Background(), Cluster(Out("a.cf"))); });
  // Once calls.log exists, the first create is inside its reload and so holds the lock. Without
  // this wait the second create could be granted the lock first.
  ASSERT_TRUE(testutil::Eventually([&] { return ::access(Out("calls.log").c_str(), F_OK) == 0; }));
  const auto before = std::chrono::steady_clock::now();
  // 100 ms ends long before the holder's sleep of 2 s, so the lock cannot come free in time.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 100ms);
  Result<void> second = repo_->CreateIpvsCluster(ctx, Cluster(Out("b.cf")));
  const auto took = std::chrono::steady_clock::now() - before;
  cancel();
  holder.join();
  ASSERT_FALSE(second.has_value());
  std::lock_guard lock(observer_->mu_);
  // The waiter gives up while the holder still sleeps, so its result is recorded first. The waits
  // are in the other order: the holder was granted the lock before the waiter's time ran out.
  EXPECT_EQ(observer_->results, (std::vector<biz::ApplyResult>{biz::ApplyResult::kLockTimeout,
                                                               biz::ApplyResult::kSuccess}));
  ASSERT_EQ(observer_->lock_waits.size(), 2u);
  // The holder was granted the lock at once; the waiter waited until its time ran out. Its
  // wait began after the checks of its own cluster, within the same 100 ms, so it is the
  // longer of the two and at most what the call took, which was the whole time.
  EXPECT_GE(took, 100ms);
  EXPECT_GT(observer_->lock_waits[1], observer_->lock_waits[0]);
  EXPECT_LE(observer_->lock_waits[1], took);
}

TEST(ApplyResultName, NamesEachResult) {
  const std::pair<biz::ApplyResult, std::string_view> cases[] = {
      {biz::ApplyResult::kSuccess, "success"},
      {biz::ApplyResult::kInvalid, "invalid"},
      {biz::ApplyResult::kWriteError, "write_error"},
      {biz::ApplyResult::kReloadError, "reload_error"},
      {biz::ApplyResult::kLockTimeout, "lock_timeout"},
  };
  for (const auto& [result, name] : cases) EXPECT_EQ(biz::ApplyResultName(result), name);
}

}  // namespace
}  // namespace ravelin::data
