/*
 * Runs the repository against a fake systemctl in a scratch directory, and checks the answer, the
 * file written, the programs run and the log lines of each request. A create or update logs its
 * start, waits for the reload lock, renders and writes the file, then reloads; the tests stop it
 * at one of these steps and check that nothing after that step happened. The fixtures share one
 * logger, runner and file system with the repository, and the derived ones put a repository with
 * other options over them. Reopening replaces all of these but leaves the scratch directory, so
 * failures to inject have to be set after it, while files written earlier are still there.
 */
#include "internal/data/ipvs_repo.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "internal/data/testing/ldirectord_check.h"
#include "ipvs/v1/ipvs.pb.h"
#include "pkg/digest/sha256.h"
#include "pkg/exec/testing/recording_runner.h"
#include "pkg/fsys/allowed_paths.h"
#include "pkg/fsys/testing/faulty_fs.h"
#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/testutil/capture_logger.h"
#include "pkg/testutil/client_context.h"
#include "pkg/testutil/eventually.h"
#include "pkg/testutil/write_mode.h"
#include "pkg/text/cut.h"
#include "pkg/text/quote.h"

namespace ravelin::data {
namespace {

using namespace std::chrono_literals;
using fsys::testing::ReadFile;
using testing::LdirectordAcceptsFile;
using testutil::Entry;

// Each test puts a value under this key in its context. Finding it again in a log entry or a
// program run shows that the request's own context was handed on.
const ContextKey<std::string> kRequest("request");

// The runner's text when no directory on its list holds the program. The repository puts
// "找不到systemctl命令: " before it.
constexpr char kNotFound[] = "exec: \"systemctl\": executable file not found in $PATH";

// A definition the renderer accepts as it stands: one tcp service on port 80 with two real servers
// of weights 1 and 5. Tests change one field of it to get a refusal, so that field is the cause.
biz::IpvsCluster Cluster(const std::string& vip, const std::string& path) {
  biz::IpvsCluster c;
  c.VIP = vip;
  c.Priority = "master";
  c.NodeIP = "198.51.100.21";
  c.PeerIP = "198.51.100.22";
  // The field takes the path of the file itself, not of a directory: what is given here is where
  // the tests later read the file.
  c.LdirectordConfigDir = path;
  biz::VirtualService s;
  s.Port = 80;
  s.Protocol = "tcp";
  s.Scheduler = "wrr";
  s.RealServers = {biz::RealServer{"198.51.100.31", 1, "gate"},
                   biz::RealServer{"198.51.100.32", 5, "gate"}};
  c.Services = {s};
  return c;
}

// A scratch directory with bin/ for the fake "systemctl", which records its arguments in
// calls.log before doing what the test wrote. The repository's runner searches bin/ alone;
// its file system is the operating system's unless a test makes a call fail.
class IpvsRepoTest : public ::testing::Test {
 public:
  // bin/ has to exist before FakeSystemctl can write into it. No program is there yet, so a test
  // that reloads successfully must write one first.
  void SetUp() override {
    ASSERT_EQ(::mkdir(dir_.Join("bin").c_str(), 0755), 0);
    Reopen(dir_.Join("bin"));
  }

  // A fresh log, runner and file system, and a repository over them whose runner searches
  // `path_list` for "systemctl".
  void Reopen(const std::string& path_list) {
    // All four are replaced together, because the tests look at the very objects the repository
    // was given. Keeping an old logger or runner here would make a test read the traces of an
    // earlier repository.
    logger_ = std::make_shared<testutil::CaptureLogger>();
    runner_ = std::make_shared<exec::testing::RecordingRunner>(path_list);
    fs_ = std::make_shared<fsys::testing::FaultyFileSystem>();
    // No options are passed, so a repository from here neither rolls back nor audits nor keeps
    // state. A derived fixture that needs these has to build its own after this call.
    repo_ = NewIpvsRepo(NewData(logger_)->data, logger_, runner_, fs_);
  }

  // Calling it again replaces the script but not calls.log, which gains one line for each run. A
  // test that counts runs from one has to remove the log first.
  void FakeSystemctl(const std::string& body) {
    testutil::WriteMode(dir_.Join("bin/systemctl"),
                        "#!/bin/sh\necho \"$@\" >> '" + Calls() + "'\n" + body, 0755);
  }
  std::string Calls() const { return dir_.Join("calls.log"); }
  std::string Out(const std::string& name = "ldirectord.cf") const { return dir_.Join(name); }
  bool Exists(const std::string& path) const { return ::access(path.c_str(), F_OK) == 0; }

  // The context has no deadline; tests that need one add it on top.
  Context Request(const std::string& id) { return WithValue(Context::Background(), kRequest, id); }

  // The lines of one level in the order logged, so a test can compare the whole list and notice a
  // line too many as well as a missing one.
  std::vector<std::string> Messages(log::Level level) const {
    std::vector<std::string> out;
    for (const Entry& e : logger_->Entries()) {
      if (e.level == level) out.push_back(e.msg);
    }
    return out;
  }

  fsys::testing::TempDir dir_;
  std::shared_ptr<testutil::CaptureLogger> logger_;
  std::shared_ptr<exec::testing::RecordingRunner> runner_;
  std::shared_ptr<fsys::testing::FaultyFileSystem> fs_;
  std::shared_ptr<biz::IpvsRepo> repo_;
};

TEST_F(IpvsRepoTest, CreateWritesReloadsAndLogsInOrder) {
  FakeSystemctl("echo reloaded\n");
  Context ctx = Request("create-1");
  biz::IpvsCluster c = Cluster("192.0.2.10", Out());
  ASSERT_TRUE(repo_->CreateIpvsCluster(ctx, c).has_value());

  // A single line means a single run: a second reload would have appended another.
  EXPECT_EQ(ReadFile(Calls()), "reload ldirectord.service\n");
  // The second real server of the definition: its address with the service's port 80, then the
  // forwarding method, then the weight 5.
  EXPECT_NE(ReadFile(Out()).find("\treal=198.51.100.32:80 gate 5\n"), std::string::npos);
  EXPECT_TRUE(LdirectordAcceptsFile(Out()));
  std::vector<Entry> lines = logger_->Entries();
  // The fourth line ends in a newline because the program's output, "reloaded\n", is logged
  // untrimmed.
  std::vector<std::string> want = {
      "Creating IPVS cluster: VIP=192.0.2.10",
      "Generated ldirectord config: " + Out(),
      "Reloading ldirectord service",
      "Successfully reloaded ldirectord service, output: reloaded\n",
      "Successfully created IPVS cluster configuration for 192.0.2.10",
  };
  ASSERT_EQ(logger_->Messages(), want);
  for (const Entry& e : lines) {
    EXPECT_EQ(e.level, log::Level::kInfo) << e.msg;
    // Each line has to be logged with the request's context, or it could not be tied to the
    // request that caused it.
    ASSERT_TRUE(e.context.has_value()) << e.msg;
    EXPECT_EQ(*e.context->Value(kRequest), "create-1") << e.msg;
  }
}

TEST_F(IpvsRepoTest, RunsTheProgramFoundWithExactlyTwoArguments) {
  FakeSystemctl("");
  ASSERT_TRUE(repo_->CreateIpvsCluster(Request("r"), Cluster("192.0.2.10", Out())).has_value());
  // The program is looked up once by its bare name, and what is run is the full path that the
  // lookup gave.
  EXPECT_EQ(runner_->LookedUp(), std::vector<std::string>{"systemctl"});
  std::vector<exec::testing::RecordingRunner::Run> runs = runner_->Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].path, dir_.Join("bin/systemctl"));
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"reload", "ldirectord.service"}));
  // The run gets the request's context, which is how a request's deadline can stop a program that
  // hangs.
  const std::string* id = runs[0].ctx.Value(kRequest);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(*id, "r");
}

// Apart from "Updating" in the first line and "updated" in the last, an update logs and does what
// a create does. The fake prints nothing here, so the reload's line ends right after "output: ".
TEST_F(IpvsRepoTest, UpdateDiffersOnlyInItsTwoLines) {
  FakeSystemctl("");
  biz::IpvsCluster c = Cluster("192.0.2.30", Out());
  ASSERT_TRUE(repo_->UpdateIpvsCluster(Request("u"), c).has_value());
  EXPECT_EQ(ReadFile(Calls()), "reload ldirectord.service\n");
  EXPECT_TRUE(LdirectordAcceptsFile(Out()));
  EXPECT_EQ(logger_->Messages(),
            (std::vector<std::string>{
                "Updating IPVS cluster: VIP=192.0.2.30",
                "Generated ldirectord config: " + Out(),
                "Reloading ldirectord service",
                "Successfully reloaded ldirectord service, output: ",
                "Successfully updated IPVS cluster configuration for 192.0.2.30",
            }));
}

struct FailureCase {
  const char* name;
  std::function<void(IpvsRepoTest&)> setup;  // the fake program, the runner's search list
  // A function, not a ready context: a deadline of 300 ms has to start right before the create,
  // not when the table is built, or earlier cases would use it up.
  std::function<Context()> context;
  std::string want;                           // the error returned
  std::vector<std::string> want_error_lines;  // the lines at level error, in order
  // True in every row: these failures come after the write, and without rollback the new file
  // stays where it is.
  bool file_written;
  // Judged by calls.log, so it is true for a program that started and was then killed, and false
  // when none was started.
  bool reload_ran;
  // Null also for the programs killed at the deadline: their error tells of the signal, and only a
  // run that never started answers with the context's own error.
  const Error* made_from;  // the context's error the failure is made from, if any
};

TEST_F(IpvsRepoTest, FailuresTable) {
  // The first line goes to stderr and the second to stdout; the answer has to carry both, in the
  // order they were written.
  const std::string partial = "Job for ldirectord.service failed.\nSee the journal.\n";
  // The part shared by the answer and the log. The answer puts "重新加载ldirectord服务失败: " before it,
  // the log line its English counterpart.
  const std::string exit_detail = "执行systemctl reload失败: exit status 1, 输出: " + partial;
  // What the program printed before it was killed is kept. The same text is wanted when its
  // background child still holds the output open: the create must not wait 60 s for that child.
  const std::string killed = "执行systemctl reload失败: signal: killed, 输出: waiting\n";
  auto background = [] { return Context::Background(); };
  auto short_deadline = [] { return WithTimeout(Context::Background(), 300ms).first; };
  const std::string relative_text =
      "exec: \"systemctl\": cannot run executable found relative to current directory";

  const std::vector<FailureCase> cases = {
      {"exit status 1 with output",
       [&](IpvsRepoTest& t) {
         t.FakeSystemctl(
             "printf 'Job for ldirectord.service failed.\\n' >&2\n"
             "echo 'See the journal.'\nexit 1\n");
       },
       background,
       "重新加载ldirectord服务失败: " + exit_detail,
       {"Failed to reload ldirectord service, output: " + partial,
        "Failed to reload ldirectord service: " + exit_detail},
       true,
       true,
       nullptr},
      {"not found",
       [](IpvsRepoTest& t) { t.Reopen("/nonexistent-dir"); },
       background,
       std::string("重新加载ldirectord服务失败: 找不到systemctl命令: ") + kNotFound,
       {std::string("Failed to reload ldirectord service: 找不到systemctl命令: ") + kNotFound},
       true,
       false,
       nullptr},
      {"found only through a relative entry",
       [](IpvsRepoTest& t) {
         t.FakeSystemctl("");
         const auto bin = std::filesystem::relative(t.dir_.Join("bin"));
         // An absolute path here would let the program be found and run, and the case would no
         // longer test what it is named for.
         ASSERT_FALSE(bin.is_absolute()) << bin;
         // The fake does exist under the relative entry, so the refusal is due to how it was found
         // and not to its absence. calls.log then shows that it was not run.
         t.Reopen(bin.string() + ":/nonexistent-dir");
       },
       background,
       "重新加载ldirectord服务失败: 找不到systemctl命令: " + relative_text,
       {"Failed to reload ldirectord service: 找不到systemctl命令: " + relative_text},
       true,
       false,
       nullptr},
      {"hangs past the deadline",
       [](IpvsRepoTest& t) { t.FakeSystemctl("echo waiting\nsleep 60\n"); },
       short_deadline,
       "重新加载ldirectord服务失败: " + killed,
       {"Failed to reload ldirectord service, output: waiting\n",
        "Failed to reload ldirectord service: " + killed},
       true,
       true,
       nullptr},
      {"hangs while its own child holds the output",
       [](IpvsRepoTest& t) { t.FakeSystemctl("echo waiting\nsleep 60 &\nwait\n"); },
       short_deadline,
       "重新加载ldirectord服务失败: " + killed,
       {"Failed to reload ldirectord service, output: waiting\n",
        "Failed to reload ldirectord service: " + killed},
       true,
       true,
       nullptr},
      {"context already ended",
       [](IpvsRepoTest& t) { t.FakeSystemctl(""); },
       [] {
         // Already ended when the create gets it. The free lock is still granted and the file
         // still written; it is the run of systemctl that is refused, so the answer names that
         // step and its output is empty.
         auto [ctx, cancel] = WithCancel(Context::Background());
         cancel();
         return ctx;
       },
       "重新加载ldirectord服务失败: 执行systemctl reload失败: context canceled, 输出: ",
       {"Failed to reload ldirectord service, output: ",
        "Failed to reload ldirectord service: 执行systemctl reload失败: context canceled, 输出: "},
       true,
       false,
       &ErrCanceled()},
      {"deadline already passed",
       [](IpvsRepoTest& t) { t.FakeSystemctl(""); },
       [] { return WithDeadline(Context::Background(), Clock::now() - 1s).first; },
       "重新加载ldirectord服务失败: 执行systemctl reload失败: context deadline exceeded, 输出: ",
       {"Failed to reload ldirectord service, output: ",
        "Failed to reload ldirectord service: 执行systemctl reload失败: context deadline "
        "exceeded, 输出: "},
       true,
       false,
       &ErrDeadlineExceeded()},
  };
  bool checked_with_ldirectord = false;
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    IpvsRepoTest& t = *this;
    ::unlink(Calls().c_str());
    ::unlink(Out().c_str());
    ::unlink(dir_.Join("bin/systemctl").c_str());
    // Comes before the setup, which may reopen with another search list. The files removed above
    // would otherwise make this case look as if it had written or reloaded.
    Reopen(dir_.Join("bin"));
    c.setup(t);

    Result<void> got = repo_->CreateIpvsCluster(c.context(), Cluster("192.0.2.10", Out()));

    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
    // Both checks compare with what the row names, so a row with null requires that neither
    // context error is found in the chain.
    EXPECT_EQ(got.error().Is(ErrDeadlineExceeded()), c.made_from == &ErrDeadlineExceeded());
    EXPECT_EQ(got.error().Is(ErrCanceled()), c.made_from == &ErrCanceled());
    EXPECT_EQ(Messages(log::Level::kError), c.want_error_lines);
    EXPECT_EQ(Exists(Out()), c.file_written);
    if (c.file_written && !checked_with_ldirectord) {
      // Every case writes the same definition: one look by ldirectord covers them all.
      EXPECT_TRUE(LdirectordAcceptsFile(Out()));
      checked_with_ldirectord = true;
    }
    EXPECT_EQ(Exists(Calls()), c.reload_ran);
    // Every failure still logged the start of the reload and never a success.
    std::vector<std::string> info = Messages(log::Level::kInfo);
    // The start of the create, the generated file and the start of the reload. A success line
    // would make it four.
    ASSERT_EQ(info.size(), 3u);
    EXPECT_EQ(info[2], "Reloading ldirectord service");
  }
}

TEST_F(IpvsRepoTest, WriteFailureMeansNoReload) {
  FakeSystemctl("");
  // With a directory at the file's path, opening it for writing fails.
  ASSERT_EQ(::mkdir(Out("taken").c_str(), 0755), 0);
  Result<void> got = repo_->CreateIpvsCluster(Request("w"), Cluster("192.0.2.10", Out("taken")));
  ASSERT_FALSE(got.has_value());
  const std::string detail =
      "写入ldirectord配置文件失败: open " + Out("taken") + ": is a directory";
  // The answer and the log line share the detail; they differ in the prefix alone.
  EXPECT_EQ(got.error().Text(), "生成ldirectord配置失败: " + detail);
  EXPECT_EQ(Messages(log::Level::kError),
            std::vector<std::string>{"Failed to generate ldirectord config: " + detail});
  EXPECT_EQ(logger_->Messages().size(), 2u);  // "Creating ..." and the failure
  EXPECT_FALSE(Exists(Calls()));
}

// The file goes through the file system the repository was given: a call of it that fails
// fails the operation before any reload.
TEST_F(IpvsRepoTest, WritesThroughItsFileSystem) {
  struct Case {
    const char* call;
    int err;
    // The mkdir row needs a path whose directory does not exist yet, or no directory would have to
    // be created. The write row uses the scratch directory, so it gets past that step.
    std::string path;
    std::string want;  // after "生成ldirectord配置失败: "
  };
  const std::vector<Case> cases = {
      {"mkdir", EACCES, dir_.Join("etc/ldirectord.cf"),
       "创建配置目录失败: mkdir " + dir_.Join("etc") + ": permission denied"},
      {"write", ENOSPC, Out(),
       "写入ldirectord配置文件失败: write " + Out() + ": no space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    FakeSystemctl("");
    Reopen(dir_.Join("bin"));
    // Set after Reopen, which has just replaced `fs_`; a failure set earlier would be on an object
    // that is no longer used.
    fs_->FailOn(c.call, c.err);
    Result<void> got = repo_->UpdateIpvsCluster(Request("f"), Cluster("192.0.2.10", c.path));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "生成ldirectord配置失败: " + c.want);
    // The failed call is not tried again.
    EXPECT_EQ(fs_->Count(c.call), 1);
    // After a failed write too, no partly written file is left at the path.
    EXPECT_FALSE(Exists(c.path));
    EXPECT_TRUE(runner_->Runs().empty());
  }
}

// What the renderer refuses is neither written nor reloaded, and the caller hears of it.
TEST_F(IpvsRepoTest, RefusedDefinitionCarriesThePrefixTwice) {
  FakeSystemctl("");
  biz::IpvsCluster bad_peer = Cluster("192.0.2.10", Out());
  // Written as it is, the newline would end the peer's line and start a virtual= line of its own
  // in the file, so the value has to be refused.
  bad_peer.PeerVIP = "192.0.2.11\nvirtual=203.0.113.1:22";
  biz::IpvsCluster same_service_twice = Cluster("192.0.2.10", Out());
  same_service_twice.Services.push_back(same_service_twice.Services[0]);
  biz::IpvsCluster peer_is_vip = Cluster("2001:db8::10", Out());
  // The same address as the VIP in another spelling. The refusal shows that the two are compared
  // as addresses; compared as text they would differ.
  peer_is_vip.PeerVIP = "2001:DB8:0::10";
  // The real server moves to IPv6 along with the VIP, so the peer remains the reason for the
  // refusal.
  peer_is_vip.Services[0].RealServers = {biz::RealServer{"2001:db8::31", 1, "gate"}};
  for (const biz::IpvsCluster& c : {bad_peer, same_service_twice, peer_is_vip}) {
    SCOPED_TRACE(c.PeerVIP);
    Reopen(dir_.Join("bin"));
    Result<void> got = repo_->UpdateIpvsCluster(Request("p"), c);
    ASSERT_FALSE(got.has_value());
    // The renderer's error starts with this prefix already, and the repository puts the same one
    // before it.
    EXPECT_TRUE(got.error().Text().starts_with("生成ldirectord配置失败: 生成ldirectord配置失败: "))
        << got.error().Text();
    EXPECT_FALSE(Exists(Out()));
    EXPECT_FALSE(Exists(Calls()));
    // The repository's own line carries the renderer's text with its single prefix.
    std::vector<std::string> errors = Messages(log::Level::kError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(
        errors[0].starts_with("Failed to generate ldirectord config: 生成ldirectord配置失败: "));
    // Looks for the prefix directly followed by itself, which is how the doubled form would show
    // in the log line.
    EXPECT_EQ(errors[0].find("生成ldirectord配置失败: 生成"), std::string::npos) << errors[0];
  }
}

// What create refuses before writing, validate_only refuses with the very same error, and
// logs no error line: a refusal is its answer, not a failure.
TEST_F(IpvsRepoTest, ValidateRefusesWhatCreateRefusesWithItsError) {
  FakeSystemctl("");
  biz::IpvsCluster bad_peer = Cluster("192.0.2.10", Out());
  bad_peer.PeerVIP = "192.0.2.11\nvirtual=203.0.113.1:22";
  biz::IpvsCluster same_service_twice = Cluster("192.0.2.10", Out());
  same_service_twice.Services.push_back(same_service_twice.Services[0]);
  for (const biz::IpvsCluster& c : {bad_peer, same_service_twice}) {
    SCOPED_TRACE(c.Services.size());
    // Each definition starts with an empty log, so the two checks below see the lines of this
    // validation alone.
    Reopen(dir_.Join("bin"));
    Result<void> checked = repo_->ValidateIpvsCluster(Request("v"), c);
    ASSERT_FALSE(checked.has_value());
    EXPECT_TRUE(Messages(log::Level::kError).empty());
    // The "Validated" line belongs to a definition that passed; a refused one leaves no line at
    // this level either. The check has to come before the create, which does log.
    EXPECT_TRUE(Messages(log::Level::kInfo).empty());
    Result<void> created = repo_->CreateIpvsCluster(Request("c"), c);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(checked.error().Text(), created.error().Text());
  }
  EXPECT_FALSE(Exists(Out()));
  EXPECT_FALSE(Exists(Calls()));
}

// The fake "systemctl" blocks on a FIFO until the test lets it go, one run at a time.
class GatedReloadTest : public IpvsRepoTest {
 protected:
  void SetUp() override {
    IpvsRepoTest::SetUp();
    ASSERT_EQ(::mkfifo(dir_.Join("gate").c_str(), 0600), 0);
    // Opening a FIFO to read blocks until a writer opens it, so each run stops here after logging
    // its arguments, and the create that started it keeps the lock.
    FakeSystemctl("read line < '" + dir_.Join("gate") + "'\n");
  }

  // Waits until a run of the fake program is blocked on the gate; -1 if none comes.
  int HoldOne() {
    int fd = -1;
    EXPECT_TRUE(testutil::Eventually([&] {
      // With O_NONBLOCK, opening a FIFO to write fails while no reader has it open. The first open
      // that succeeds therefore shows that a run of the fake is at the gate.
      fd = ::open(dir_.Join("gate").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      return fd >= 0;
    }));
    return fd;
  }
  // Lets the held run finish.
  static void Let(int fd) {
    // The newline ends the script's `read`, and the script then exits with success. The descriptor
    // is closed here, so each one from HoldOne can be used once.
    EXPECT_EQ(::write(fd, "go\n", 3), 3);
    ::close(fd);
  }
  // A request whose reload cannot hang the test for ever if the gate is never opened.
  Context Bounded(const std::string& id) { return WithTimeout(Request(id), 60s).first; }
};

TEST_F(GatedReloadTest, ConcurrentCreatesRunOneAfterTheOther) {
  // Set by the threads and read only after the joins. An empty optional would mean that the thread
  // never got its answer.
  std::optional<Result<void>> first, second;
  std::thread a(
      [&] { first = repo_->CreateIpvsCluster(Bounded("a"), Cluster("192.0.2.10", Out("a.cf"))); });
  int gate = HoldOne();  // the first create is inside its reload, holding the lock
  std::thread b(
      [&] { second = repo_->CreateIpvsCluster(Bounded("b"), Cluster("192.0.2.20", Out("b.cf"))); });
  // This line is logged before the wait for the lock, so from here on the second create has begun
  // and only the lock holds it back.
  ASSERT_TRUE(logger_->WaitFor("Creating IPVS cluster: VIP=192.0.2.20", 30s));
  // The write is under the lock as well as the reload: while the first create reloads, the second
  // must not have written its file.
  EXPECT_FALSE(Exists(Out("b.cf")));
  Let(gate);
  a.join();  // its program has ended, so the next reader of the gate is the second one's
  Let(HoldOne());
  b.join();
  ASSERT_TRUE(first.has_value() && first->has_value());
  ASSERT_TRUE(second.has_value() && second->has_value());
  const auto accepted =
      testing::LdirectordAcceptsEach({ReadFile(Out("a.cf")), ReadFile(Out("b.cf"))});
  EXPECT_TRUE(accepted[0]);
  EXPECT_TRUE(accepted[1]);

  // The second request rendered only after the first one's reload had ended.
  std::vector<std::string> lines = logger_->Messages();
  // Gives the line's index, or the number of lines when it is missing.
  auto at = [&](const std::string& msg) {
    return std::find(lines.begin(), lines.end(), msg) - lines.begin();
  };
  // Both requests log this same line; the search from the front finds the first one's.
  const auto first_reloaded = at("Successfully reloaded ldirectord service, output: ");
  // An index equal to the number of lines would mean that no reload had succeeded, and the
  // comparisons below would prove nothing.
  ASSERT_LT(first_reloaded, static_cast<long>(lines.size()));
  EXPECT_LT(at("Generated ldirectord config: " + Out("a.cf")), first_reloaded);
  EXPECT_GT(at("Generated ldirectord config: " + Out("b.cf")), first_reloaded);
}

TEST_F(GatedReloadTest, WaiterWhoseDeadlinePassesWritesNothing) {
  std::optional<Result<void>> first;
  std::thread a(
      [&] { first = repo_->CreateIpvsCluster(Bounded("a"), Cluster("192.0.2.10", Out("a.cf"))); });
  int gate = HoldOne();

  // The gate is opened only after the second create has returned, so the lock stays taken for the
  // whole 200 ms and the wait can end in no other way.
  auto [ctx, cancel] = WithTimeout(Request("b"), 200ms);
  Result<void> second = repo_->CreateIpvsCluster(ctx, Cluster("192.0.2.20", Out("b.cf")));
  cancel();
  Let(gate);
  a.join();

  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().Text(), "获取ldirectord重新加载锁失败: context deadline exceeded");
  // The deadline's own error stays in the chain behind the text, so a caller can tell a timeout
  // from other failures.
  EXPECT_TRUE(second.error().Is(ErrDeadlineExceeded()));
  EXPECT_FALSE(Exists(Out("b.cf")));
  EXPECT_EQ(Messages(log::Level::kError),
            std::vector<std::string>{"Failed to acquire ldirectord reload lock: context deadline "
                                     "exceeded"});
  ASSERT_TRUE(first.has_value() && first->has_value());
  // One line: the request that never got the lock reloaded nothing.
  EXPECT_EQ(ReadFile(Calls()), "reload ldirectord.service\n");
}

// validate_only takes no lock: it answers while a create waits in its reload, and it writes
// and runs nothing.
TEST_F(GatedReloadTest, ValidateNeitherWaitsForTheLockNorWritesNorReloads) {
  std::optional<Result<void>> first;
  std::thread a(
      [&] { first = repo_->CreateIpvsCluster(Bounded("a"), Cluster("192.0.2.10", Out("a.cf"))); });
  int gate = HoldOne();  // the create holds the lock until the gate opens
  // The directory dir/ does not exist. Had the check created it or written the file, Out("dir")
  // would be there afterwards.
  biz::IpvsCluster checked = Cluster("192.0.2.20", Out("dir/b.cf"));
  checked.Services[0].HealthCheck = biz::HealthCheck{"connect", 8080, "", "", "", ""};
  Result<void> validated = repo_->ValidateIpvsCluster(Bounded("b"), checked);
  // Counted while the create is still held, so the one run is the create's and the check added
  // none.
  const auto runs = runner_->Runs().size();
  Let(gate);
  a.join();
  ASSERT_TRUE(validated.has_value()) << validated.error().Text();
  EXPECT_FALSE(Exists(Out("dir")));
  EXPECT_EQ(runs, 1u);
  EXPECT_EQ(ReadFile(Calls()), "reload ldirectord.service\n");
  ASSERT_TRUE(first.has_value() && first->has_value());
  std::vector<std::string> lines = logger_->Messages();
  // Exactly one line for the check, and it names the file that would be written.
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(), "Validated ldirectord config: " + Out("dir/b.cf")), 1);
}

// Without a state directory an unknown VIP is an error, but listing is not: it succeeds with an
// empty list.
TEST_F(IpvsRepoTest, GetListDelete) {
  Context ctx = Request("q");
  auto got = repo_->GetIpvsCluster(ctx, "abc");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "集群 abc 未找到");
  auto listed = repo_->ListIpvsClusters(ctx);
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
  auto deleted = repo_->DeleteIpvsCluster(ctx, "abc");
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().Text(), "删除功能暂未实现");
  // One info line for each request and no error line, although two of the three were answered with
  // an error.
  EXPECT_EQ(logger_->Messages(),
            (std::vector<std::string>{"Getting IPVS cluster: VIP=abc", "Listing IPVS clusters",
                                      "Deleting IPVS cluster: VIP=abc"}));
  for (const Entry& e : logger_->Entries()) {
    EXPECT_EQ(e.level, log::Level::kInfo);
    ASSERT_TRUE(e.context.has_value());
    EXPECT_EQ(*e.context->Value(kRequest), "q");
  }
}

// With the audit on, as the agent runs it: the transport record of each request carries its
// client's address.
class IpvsRepoAuditTest : public IpvsRepoTest {
 public:
  // The repository is built again with the audit on, over the logger, runner and file system the
  // base made, so the base's helpers still see what it does. Calling Reopen in a test would bring
  // back a repository without the audit.
  void SetUp() override {
    IpvsRepoTest::SetUp();
    ASSERT_EQ(::mkdir(dir_.Join("etc").c_str(), 0755), 0);
    LdirectordOptions options;
    options.audit = true;
    // Only files under etc/ may be written, so a path such as elsewhere.cf, right beside it, is
    // refused.
    options.allowed_paths = fsys::AllowedPaths::Parse({dir_.Join("etc/")}).value();
    repo_ = NewIpvsRepo(NewData(logger_)->data, logger_, runner_, fs_, std::move(options));
  }

  Context Client(const std::string& peer) { return testutil::WithClient(Request("audited"), peer); }
  std::string File() const { return dir_.Join("etc/ldirectord.cf"); }
  // Picks the audit lines by their first words from the whole log. They add up over a test, so a
  // test that makes several requests has to look past the earlier ones.
  std::vector<Entry> Audit() const {
    std::vector<Entry> lines;
    for (const Entry& e : logger_->Entries()) {
      if (e.msg.starts_with("Applied ldirectord change") ||
          e.msg.starts_with("Refused ldirectord change")) {
        lines.push_back(e);
      }
    }
    return lines;
  }
};

TEST_F(IpvsRepoAuditTest, EachAppliedChangeIsLoggedOnceWithTheFileAndTheReload) {
  FakeSystemctl("");
  ASSERT_TRUE(repo_->CreateIpvsCluster(Client("192.0.2.7:40312"), Cluster("192.0.2.10", File())));
  const std::string text = ReadFile(File());
  std::vector<Entry> lines = Audit();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::kInfo);
  // The pattern has to match the whole line. Size and digest are worked out from the file read
  // back, so they must describe what is on disk; the duration varies, and only its form with three
  // decimals is fixed.
  EXPECT_THAT(lines[0].msg, ::testing::MatchesRegex(
                                "Applied ldirectord change: operation=CreateIpvsCluster "
                                "peer=\"192\\.0\\.2\\.7:40312\" identity=\"anonymous\" path=\"" +
                                File() + "\" size=" + std::to_string(text.size()) +
                                " sha256=" + digest::Sha256Hex(text) +
                                " reload=ok reload_duration=[0-9]+\\.[0-9]{3}ms"));
  ASSERT_TRUE(lines[0].context.has_value());
  EXPECT_EQ(*lines[0].context->Value(kRequest), "audited");
  // Between the reload's lines and the repository's last, which stay as they were.
  std::vector<std::string> messages = logger_->Messages();
  // The five lines of a plain create and the audit line.
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[3], "Successfully reloaded ldirectord service, output: ");
  EXPECT_EQ(messages[4], lines[0].msg);
  EXPECT_EQ(messages[5], "Successfully created IPVS cluster configuration for 192.0.2.10");

  // A failed reload: the change is in place, and the line says how the reload ended.
  FakeSystemctl("echo 'Job failed.'\nexit 1\n");
  // Without rollback a failed reload leaves the new file in place, so the line still says
  // "Applied" and gives the failure as the reload's result.
  ASSERT_FALSE(repo_->UpdateIpvsCluster(Client("[2001:db8::7]:5"), Cluster("192.0.2.10", File())));
  lines = Audit();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1].msg,
              ::testing::HasSubstr(" reload=\"failed: 执行systemctl reload失败: exit status 1, "
                                   "输出: Job failed.\\n\" reload_duration="));
  EXPECT_THAT(lines[1].msg, ::testing::StartsWith("Applied ldirectord change: "
                                                  "operation=UpdateIpvsCluster "
                                                  "peer=\"[2001:db8::7]:5\""));
}

// A refusal (of the path, or of what the renderer cannot write) is logged once at warn with
// the answer's text; a failure to write is no refusal and has its error line only.
TEST_F(IpvsRepoAuditTest, RefusalsAreLoggedOnceAtWarn) {
  FakeSystemctl("");
  biz::IpvsCluster bad_peer = Cluster("192.0.2.10", File());
  // Not an address, so the renderer refuses it; the file's path is an allowed one, which leaves
  // the peer as the reason.
  bad_peer.PeerVIP = "x";
  ASSERT_EQ(::mkdir(dir_.Join("etc/taken").c_str(), 0755), 0);
  struct Case {
    biz::IpvsCluster cluster;
    // False for the directory in the file's place: path and definition are accepted there, and
    // only the write fails.
    bool refused;
  };
  for (const Case& c :
       {Case{Cluster("192.0.2.10", dir_.Join("elsewhere.cf")), true}, Case{bad_peer, true},
        Case{Cluster("192.0.2.10", dir_.Join("etc/taken")), false}}) {
    SCOPED_TRACE(c.cluster.LdirectordConfigDir);
    // The log is not reset between the cases, so the lines that were there before the request are
    // counted here and dropped below.
    const size_t before = Audit().size();
    Result<void> got = repo_->CreateIpvsCluster(Client("192.0.2.7:1"), c.cluster);
    ASSERT_FALSE(got.has_value());
    std::vector<Entry> lines = Audit();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    if (!c.refused) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::kWarn);
    // The reason is the exact text the client was answered, quoted.
    EXPECT_EQ(lines[0].msg,
              "Refused ldirectord change: operation=CreateIpvsCluster "
              "peer=\"192.0.2.7:1\" identity=\"anonymous\" reason=" +
                  text::Quote(got.error().Text()));
  }
  EXPECT_FALSE(Exists(Calls()));
}

// A path the allowed paths do not name is refused by validate_only as by create, and neither
// the refusal nor a passing check is an audited change.
TEST_F(IpvsRepoAuditTest, ValidateChecksThePathAndIsNotAudited) {
  FakeSystemctl("");
  const biz::IpvsCluster elsewhere = Cluster("192.0.2.10", dir_.Join("elsewhere.cf"));
  Result<void> checked = repo_->ValidateIpvsCluster(Client("192.0.2.7:1"), elsewhere);
  ASSERT_FALSE(checked.has_value());
  // Each step puts its prefix before the reason: generating, then writing, then the path that is
  // not allowed. The check gives the write's prefix although it writes nothing.
  EXPECT_EQ(checked.error().Text(),
            "生成ldirectord配置失败: 写入ldirectord配置文件失败: "
            "路径不在允许的列表中: " +
                dir_.Join("elsewhere.cf"));
  // The passing check matters as much as the refused one: it leaves no audit line and no file.
  ASSERT_TRUE(repo_->ValidateIpvsCluster(Client("192.0.2.7:1"), Cluster("192.0.2.10", File())));
  EXPECT_TRUE(Audit().empty());
  EXPECT_FALSE(Exists(File()));

  Result<void> created = repo_->CreateIpvsCluster(Client("192.0.2.7:1"), elsewhere);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().Text(), checked.error().Text());
  EXPECT_FALSE(Exists(Calls()));
}

// Lines that carry what a request sent carry at most about a kilobyte of each value.
TEST_F(IpvsRepoTest, LongValuesAreCutInItsLines) {
  FakeSystemctl("");
  // An id of 1 MiB, which the get logs and repeats in its answer.
  const std::string id(1 << 20, 'x');
  (void)repo_->GetIpvsCluster(Request("g"), id);
  // 8000 characters are more than a file name may have, so the create fails, and the failure's
  // text carries the path into the error line.
  const std::string path = dir_.Join(std::string(8000, 'p'));
  ASSERT_FALSE(repo_->CreateIpvsCluster(Request("c"), Cluster("192.0.2.10", path)));
  for (const std::string& msg : logger_->Messages()) {
    // Twice the limit leaves room for the words around a value that was cut.
    EXPECT_LT(msg.size(), 2 * text::kLoggedValueLimit) << msg.substr(0, 100);
  }
  // The value is cut, not the line: the cause after it is still there to read.
  EXPECT_THAT(logger_->Messages().back(), ::testing::EndsWith(": file name too long"));
}

// With rollback and a state directory, as the package runs the agent. The fake systemctl
// fails its first run with "bad" and does what the case wrote from the second on.
class PackagedRepoTest : public IpvsRepoTest {
 public:
  // The base's SetUp opens a repository with default options first; Reopen then replaces it with
  // one that has rollback and a state directory.
  void SetUp() override {
    IpvsRepoTest::SetUp();
    Reopen();
  }
  // The state directory lives in the scratch directory and outlasts the call. The new repository
  // reads its files while it is built, so calling this in the middle of a test stands for a
  // restart of the agent.
  void Reopen() {
    IpvsRepoTest::Reopen(dir_.Join("bin"));
    LdirectordOptions options;
    options.rollback = true;
    options.state_dir = State();
    repo_ = NewIpvsRepo(NewData(logger_)->data, logger_, runner_, fs_, std::move(options));
  }
  std::string State() const { return dir_.Join("state"); }
  // A run has added its line to calls.log before it counts: 1 on the first run, which prints "bad"
  // and exits 1, and 2 on the next, which goes on to `then`. The log must be absent at the start,
  // or no run would count 1.
  void FailFirstReload(const std::string& then) {
    FakeSystemctl("if [ \"$(wc -l < '" + Calls() + "')\" -eq 1 ]; then echo bad; exit 1; fi\n" +
                  then);
  }
};

TEST_F(PackagedRepoTest, FailedReloadPutsThePreviousFileBackAndReloadsAgain) {
  const std::string failed =
      "重新加载ldirectord服务失败: 执行systemctl reload失败: exit status 1, 输出: bad\n";
  const std::string killed =
      "重新加载ldirectord服务失败: 执行systemctl reload失败: signal: killed, 输出: waiting\n";
  struct Case {
    std::string name;
    std::optional<std::string> before;  // the file before the create; nothing: none
    std::string then;                   // the fake's script after its first run
    std::string fail_on;                // a file system call that fails after the new write
    std::string want;                   // the answer
    // 2 when the previous state was put back and reloaded, 1 when it could not be: there is then
    // no second reload.
    size_t runs;
    std::optional<std::string> after;  // the file at the end; nothing: none; "new": the new one
  };
  const std::string old_text = "# the operator's file\n";
  const Case cases[] = {
      {"previous file", old_text, "", "", failed + "; 已恢复先前的配置文件", 2, old_text},
      {"no previous file", std::nullopt, "", "", failed + "; 先前没有配置文件，已删除新的配置文件",
       2, std::nullopt},
      {"second reload fails", old_text, "echo still bad\nexit 3\n", "",
       failed + "; 已恢复先前的配置文件; 再次重新加载ldirectord服务失败: " +
           "执行systemctl reload失败: exit status 3, 输出: still bad\n",
       2, old_text},
      {"restore fails", old_text, "", "write",
       failed + "; 恢复先前的配置文件失败: write " + Out() + ": input/output error", 1, "new"},
      {"removal fails", std::nullopt, "", "unlink",
       failed + "; 恢复先前的配置文件失败: remove " + Out() + ": input/output error", 1, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(Calls().c_str());
    ::unlink(Out().c_str());
    if (c.before) fsys::testing::WriteFile(Out(), *c.before);
    // Comes before FailOn below, since it replaces the file system. It is the derived Reopen, with
    // rollback on.
    Reopen();
    FailFirstReload(c.then);
    // The last argument is how many calls go through first. For "write" it is 1: the new file is
    // written and the write that restores the old one fails. For "unlink" it is 0: the removal of
    // the new file is the first such call.
    if (!c.fail_on.empty()) fs_->FailOn(c.fail_on, EIO, c.fail_on == "write" ? 1 : 0);
    Result<void> got = repo_->CreateIpvsCluster(Request("r"), Cluster("192.0.2.10", Out()));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
    EXPECT_EQ(runner_->Runs().size(), c.runs);
    EXPECT_EQ(Exists(Out()), c.after.has_value());
    // An empty optional does not equal "new", so the rows that end without a file skip both
    // branches.
    if (c.after == "new") {
      EXPECT_TRUE(ReadFile(Out()).starts_with("# Global Directives for IPVS Cluster: 192.0.2.10"));
    } else if (c.after) {
      EXPECT_EQ(ReadFile(Out()), *c.after);
    }
    // Nothing was applied, so nothing is kept.
    EXPECT_THAT(fsys::testing::ListDir(State()), ::testing::IsEmpty());
    // The definition was written for a moment but never applied, so get must not know it.
    auto read = repo_->GetIpvsCluster(Request("g"), "192.0.2.10");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().Text(), "集群 192.0.2.10 未找到");
  }
}

TEST_F(PackagedRepoTest, EachStepIsLogged) {
  fsys::testing::WriteFile(Out(), "# the operator's file\n");
  FailFirstReload("");
  // The request stays a failure although the second reload succeeded: no line says that the
  // cluster was created, and the last one is that reload's.
  ASSERT_FALSE(repo_->CreateIpvsCluster(Request("r"), Cluster("192.0.2.10", Out())));
  EXPECT_EQ(logger_->Messages(),
            (std::vector<std::string>{
                "Creating IPVS cluster: VIP=192.0.2.10",
                "Generated ldirectord config: " + Out(),
                "Reloading ldirectord service",
                "Failed to reload ldirectord service, output: bad\n",
                "Failed to reload ldirectord service: 执行systemctl reload失败: exit status 1, "
                "输出: bad\n",
                "Put the ldirectord config back as it was before: " + Out(),
                "Reloading ldirectord service",
                "Successfully reloaded ldirectord service, output: ",
            }));
}

// A first reload that outlasts the request is killed at its deadline; the file put back is
// still reloaded, under a bound of its own as long as the request's time, not under the
// request that has ended.
TEST_F(PackagedRepoTest, TheSecondReloadRunsAfterTheRequestsDeadline) {
  const std::string killed = "执行systemctl reload失败: signal: killed, 输出: waiting\n";
  struct Case {
    const char* name;
    std::string then;  // the fake's script from its second run on
    std::string want;  // after the first reload's failure and the restore
  };
  const Case cases[] = {
      {"the second reload succeeds", "", ""},
      {"the second reload hangs too", "echo waiting\nsleep 60\n",
       "; 再次重新加载ldirectord服务失败: " + killed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(Calls().c_str());
    fsys::testing::WriteFile(Out(), "# the operator's file\n");
    Reopen();
    // The first run sleeps for 60 s, far past the request's 300 ms, and is killed; later runs go
    // to the case's script.
    FakeSystemctl("if [ \"$(wc -l < '" + Calls() +
                  "')\" -eq 1 ]; then echo waiting; sleep 60; fi\n" + c.then);
    // The time left when the repository takes the request is also what bounds the second reload.
    // In the case where that hangs too, it is killed after about another 300 ms.
    Context ctx = WithTimeout(Request("r"), 300ms).first;
    Result<void> got = repo_->CreateIpvsCluster(ctx, Cluster("192.0.2.10", Out()));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(),
              "重新加载ldirectord服务失败: " + killed + "; 已恢复先前的配置文件" + c.want);
    EXPECT_EQ(ReadFile(Calls()), "reload ldirectord.service\nreload ldirectord.service\n");
    EXPECT_EQ(ReadFile(Out()), "# the operator's file\n");
    std::vector<exec::testing::RecordingRunner::Run> runs = runner_->Runs();
    ASSERT_EQ(runs.size(), 2u);
    // The second run keeps the request's values, so its lines can still be tied to the request,
    // but not its deadline.
    ASSERT_NE(runs[1].ctx.Value(kRequest), nullptr);
    EXPECT_EQ(*runs[1].ctx.Value(kRequest), "r");
    ASSERT_TRUE(runs[1].ctx.Deadline().has_value());
    // A later deadline than the request's shows that the second run has a bound of its own. With
    // the old one it would not have started, and calls.log would hold one line.
    EXPECT_GT(*runs[1].ctx.Deadline(), *ctx.Deadline());
  }
}

TEST_F(PackagedRepoTest, AppliedDefinitionsAreAnsweredAlsoAfterARestart) {
  FakeSystemctl("");
  biz::IpvsCluster v6 = Cluster("2001:db8::10", Out("v6.cf"));
  v6.NodeIP = "2001:db8::21";
  for (auto& rs : v6.Services[0].RealServers) rs.IP = "2001:db8::" + rs.IP.substr(11);
  biz::IpvsCluster updated = Cluster("192.0.2.10", Out());
  // Differs from the "wrr" of the create below, so an answer with "lc" can only come from the
  // update.
  updated.Services[0].Scheduler = "lc";
  ASSERT_TRUE(repo_->CreateIpvsCluster(Request("c"), Cluster("192.0.2.10", Out())));
  ASSERT_TRUE(repo_->CreateIpvsCluster(Request("c"), v6));
  ASSERT_TRUE(repo_->CreateIpvsCluster(Request("c"), Cluster("192.0.2.9", Out("9.cf"))));
  ASSERT_TRUE(repo_->UpdateIpvsCluster(Request("u"), updated));
  // Saving writes no line of its own: a create logs what it always did.
  EXPECT_EQ(logger_->Messages().back(),
            "Successfully updated IPVS cluster configuration for 192.0.2.10");
  // Four applied requests of five lines each; a line for saving would make it more.
  EXPECT_EQ(logger_->Messages().size(), 20u);
  EXPECT_THAT(fsys::testing::ListDir(State()),
              ::testing::ElementsAre("192.0.2.10.json", "192.0.2.9.json", "2001_db8__10.json"));

  // The second round reads through a newly built repository, so its answers can only come from the
  // state files.
  for (bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "after a restart" : "before");
    if (restarted) Reopen();
    auto listed = repo_->ListIpvsClusters(Request("l"));
    ASSERT_TRUE(listed.has_value());
    std::vector<std::string> vips;
    for (const auto& c : *listed) vips.push_back(c->VIP);
    // Ordered by address and not by text: 9 comes before 10, unlike the file names above, and IPv4
    // before IPv6.
    EXPECT_EQ(vips, (std::vector<std::string>{"192.0.2.9", "192.0.2.10", "2001:db8::10"}));
    auto got = repo_->GetIpvsCluster(Request("g"), "192.0.2.10");
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    // Compared as protobuf text, which covers the fields of the whole definition at once.
    EXPECT_EQ(biz::ConvertToProtobuf(**got)->DebugString(),
              biz::ConvertToProtobuf(updated)->DebugString());
    // Another spelling of the stored address finds the same definition, and the answer has the VIP
    // as it was given to create.
    got = repo_->GetIpvsCluster(Request("g"), "2001:DB8:0::10");
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ((*got)->VIP, "2001:db8::10");
    got = repo_->GetIpvsCluster(Request("g"), "192.0.2.11");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "集群 192.0.2.11 未找到");
  }
}

TEST_F(PackagedRepoTest, StateThatCannotBeSavedIsAnswered) {
  FakeSystemctl("");
  // The directory is there and empty once the repository is open, so rmdir succeeds. A plain file
  // then takes its name, and the save fails when it has to make the directory again.
  ASSERT_EQ(::rmdir(State().c_str()), 0);
  fsys::testing::WriteFile(State(), "in the way\n");
  Result<void> got = repo_->CreateIpvsCluster(Request("c"), Cluster("192.0.2.10", Out()));
  ASSERT_FALSE(got.has_value());
  const std::string why = "保存集群状态失败: mkdir " + State() + ": not a directory";
  // `why` already begins with the words for a failed save; the answer only says before them that
  // the cluster was applied.
  EXPECT_EQ(got.error().Text(), "集群配置已应用，但" + why);
  EXPECT_EQ(Messages(log::Level::kError),
            std::vector<std::string>{"Failed to save IPVS cluster state: " + why});
  EXPECT_TRUE(LdirectordAcceptsFile(Out()));  // the definition itself was applied
}

// An update applied but not saved: the answer says it was applied, and a restart answers no
// definition rather than the one it replaced.
TEST_F(PackagedRepoTest, AnUpdateNotSavedLeavesNoOlderDefinitionBehind) {
  FakeSystemctl("");
  ASSERT_TRUE(repo_->CreateIpvsCluster(Request("c"), Cluster("192.0.2.10", Out())));
  biz::IpvsCluster updated = Cluster("192.0.2.10", Out());
  updated.Services[0].Scheduler = "lc";
  // Taken after the create, whose renames count as well. Had it made 2, the next would be let
  // through as the third and the fourth would fail.
  const int renames = fs_->Count("rename");
  fs_->FailOn("rename", EIO, renames + 1);  // the ldirectord file's rename goes through
  Result<void> got = repo_->UpdateIpvsCluster(Request("u"), updated);
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().Text(),
              ::testing::StartsWith("集群配置已应用，但保存集群状态失败: rename "));
  // The update made two renames: the ldirectord file's, which went through, and the state file's,
  // which failed.
  EXPECT_EQ(fs_->Count("rename"), renames + 2);
  EXPECT_NE(ReadFile(Out()).find("scheduler=lc"), std::string::npos);
  auto read = repo_->GetIpvsCluster(Request("g"), "192.0.2.10");
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  // Until a restart the repository answers the new definition from memory, although its file could
  // not be saved.
  EXPECT_EQ((*read)->Services[0].Scheduler, "lc");
  Reopen();
  read = repo_->GetIpvsCluster(Request("g"), "192.0.2.10");
  // The older state file must be gone too. Had it stayed, the restart would answer "wrr" while the
  // ldirectord file says "lc".
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().Text(), "集群 192.0.2.10 未找到");
}

}  // namespace
}  // namespace ravelin::data
