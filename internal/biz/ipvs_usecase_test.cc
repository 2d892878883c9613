/*
 * Drives the use case through NewIpvsUsecase with a fake repository and a capturing logger, then
 * checks what reached each of them. The fake notes the operation, the record and the id before it
 * answers, so a test can tell a refusal by the checks (no call noted) from a failure of the
 * repository (call noted, error returned). Expected error texts and log lines are compared whole,
 * so a change of wording in the validation rules or the log messages shows up here.
 */
#include "internal/biz/ipvs_usecase.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/testutil/capture_logger.h"
#include "pkg/testutil/client_context.h"
#include "pkg/text/cut.h"

namespace ravelin::biz {
namespace {

// Tags the fixture's context, so a captured log entry can be traced back to the context the caller
// passed in.
const ContextKey<std::string> kRequest("request");

// Records what reaches the repository and answers with the configured error, if any.
class FakeRepo final : public IpvsRepo {
 public:
  Result<void> CreateIpvsCluster(const Context&, const IpvsCluster& c) override {
    return Record("create", &c, "");
  }
  Result<void> UpdateIpvsCluster(const Context&, const IpvsCluster& c) override {
    return Record("update", &c, "");
  }
  Result<void> ValidateIpvsCluster(const Context&, const IpvsCluster& c) override {
    return Record("validate", &c, "");
  }
  Result<std::shared_ptr<const IpvsCluster>> GetIpvsCluster(const Context&,
                                                            const std::string& id) override {
    // Record runs before `found` is looked at, so the id is noted even for a call that is set to
    // fail.
    if (auto r = Record("get", nullptr, id); !r) return Fail(r.error());
    return found;
  }
  Result<std::vector<std::shared_ptr<const IpvsCluster>>> ListIpvsClusters(
      const Context&) override {
    if (auto r = Record("list", nullptr, ""); !r) return Fail(r.error());
    return listed;
  }
  Result<void> DeleteIpvsCluster(const Context&, const std::string& id) override {
    return Record("delete", nullptr, id);
  }

  std::vector<std::string> calls;
  // Compared by address only, to show that the caller's own object was passed on; null after a
  // get, list or delete. It does not keep the record alive, so read the contents from `seen`.
  const IpvsCluster* last_cluster = nullptr;
  IpvsCluster seen;  // a copy of the record as the repository received it
  std::string last_id;
  std::optional<Error> fail;
  // Not null by default, so a get without a configured failure yields a record, as IpvsRepo
  // requires.
  std::shared_ptr<const IpvsCluster> found = std::make_shared<IpvsCluster>();
  std::vector<std::shared_ptr<const IpvsCluster>> listed;

 private:
  Result<void> Record(const char* op, const IpvsCluster* c, const std::string& id) {
    calls.push_back(op);
    last_cluster = c;
    // Calls without a cluster leave the earlier copy in place, so `seen` may be older than the
    // last entry in `calls`.
    if (c != nullptr) seen = *c;
    last_id = id;
    // Checked last, so `calls` also counts the calls that fail.
    if (fail) return Fail(*fail);
    return {};
  }
};

// The smallest definition that passes the rules. Priority and Scheduler are left unset for
// validation to fill in, and its one service with one real server sits exactly at limits of 1 and
// 1.
std::shared_ptr<IpvsCluster> Definition() {
  auto c = std::make_shared<IpvsCluster>();
  c->VIP = "192.0.2.10";
  c->NodeIP = "198.51.100.21";
  VirtualService s;
  s.Port = 80;
  s.Protocol = "tcp";
  // Weight 0 and an empty forwarding mode count as not given: validateRealServer turns them into 1
  // and "gate".
  s.RealServers = {RealServer{"198.51.100.31", 0, ""}};
  c->Services = {s};
  return c;
}

// Holds the use case together with the fake and the logger it was built on. Tests that need other
// options build a second use case on the same two objects, so calls and log entries of both land
// in one place.
class IpvsUsecaseTest : public ::testing::Test {
 protected:
  IpvsUsecaseTest()
      : repo_(std::make_shared<FakeRepo>()),
        logger_(std::make_shared<testutil::CaptureLogger>()),
        uc_(NewIpvsUsecase(repo_, logger_)),
        ctx_(WithValue(Context::Background(), kRequest, std::string("req-1"))) {}

  // The one line the use case wrote, at level info, bound to this test's request.
  void ExpectOneLine(const std::string& msg) {
    std::vector<testutil::Entry> entries = logger_->Entries();
    // Guards the index below. A failed ASSERT leaves only this helper, and the calling test goes
    // on.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].msg, msg);
    EXPECT_EQ(entries[0].level, log::Level::kInfo);
    ASSERT_TRUE(entries[0].context.has_value()) << "not bound to the request";
    const std::string* req = entries[0].context->Value(kRequest);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(*req, "req-1");
  }

  // Members are initialised in the order declared here, and uc_ is built from repo_ and logger_,
  // so those two must stay ahead of it.
  std::shared_ptr<FakeRepo> repo_;
  std::shared_ptr<testutil::CaptureLogger> logger_;
  std::shared_ptr<IpvsUsecase> uc_;
  Context ctx_;
};

TEST_F(IpvsUsecaseTest, CreateValidatesThenPassesTheCompletedRecord) {
  auto c = Definition();
  Result<std::string> id = uc_->CreateIpvsCluster(ctx_, *c);
  ASSERT_TRUE(id.has_value()) << id.error().Text();
  EXPECT_EQ(*id, "");
  ASSERT_EQ(repo_->calls, std::vector<std::string>{"create"});
  EXPECT_EQ(repo_->last_cluster, c.get());
  // `seen` was copied during the call, so finding the defaults there shows they were written
  // before the repository was reached, not afterwards.
  EXPECT_EQ(repo_->seen.Priority, "master");
  EXPECT_EQ(repo_->seen.Services[0].Scheduler, "rr");
  EXPECT_EQ(repo_->seen.Services[0].RealServers[0].Weight, 1u);
  EXPECT_EQ(repo_->seen.Services[0].RealServers[0].ForwardMode, "gate");
  ExpectOneLine("Creating IPVS cluster: VIP=192.0.2.10");
}

TEST_F(IpvsUsecaseTest, UpdateValidatesThenPassesTheCompletedRecord) {
  auto c = Definition();
  ASSERT_TRUE(uc_->UpdateIpvsCluster(ctx_, *c).has_value());
  ASSERT_EQ(repo_->calls, std::vector<std::string>{"update"});
  EXPECT_EQ(repo_->last_cluster, c.get());
  EXPECT_EQ(repo_->seen.Priority, "master");
  ExpectOneLine("Updating IPVS cluster: VIP=192.0.2.10");
}

// validate_only: the record completed as a create would have it reaches the repository's
// check alone, never its create or update.
TEST_F(IpvsUsecaseTest, ValidateOnlyChecksTheCompletedRecordAndAppliesNothing) {
  auto c = Definition();
  ASSERT_TRUE(uc_->ValidateIpvsCluster(ctx_, *c).has_value());
  ASSERT_EQ(repo_->calls, std::vector<std::string>{"validate"});
  EXPECT_EQ(repo_->last_cluster, c.get());
  EXPECT_EQ(repo_->seen.Priority, "master");
  EXPECT_EQ(repo_->seen.Services[0].Scheduler, "rr");
  EXPECT_EQ(repo_->seen.Services[0].RealServers[0].Weight, 1u);
  ExpectOneLine("Validating IPVS cluster: VIP=192.0.2.10");
}

// What a create refuses, validate_only refuses with the same error: the rules, the limits and
// the repository's check, and it is not audited, since nothing was to change.
TEST_F(IpvsUsecaseTest, ValidateOnlyRefusesWhatCreateRefusesWithItsError) {
  // One service at most, no limit on real servers, audit on and no observer.
  const IpvsUsecaseOptions options{Limits{1, std::nullopt}, true};
  auto uc = NewIpvsUsecase(repo_, logger_, options);
  struct Case {
    const char* name;
    std::function<void(IpvsCluster&)> change;
    std::optional<Error> repo_fails;
  };
  // Port 0 breaks a rule, a second copy of the service gives 2 against the limit of 1, and the
  // unchanged definition passes both checks, so its error can only be the repository's.
  const Case cases[] = {
      {"rule", [](IpvsCluster& c) { c.Services[0].Port = 0; }, std::nullopt},
      {"limit", [](IpvsCluster& c) { c.Services.push_back(c.Services[0]); }, std::nullopt},
      {"repository", [](IpvsCluster&) {},
       Error("生成ldirectord配置失败: 生成ldirectord配置失败: x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    repo_->fail = c.repo_fails;
    // Two separate definitions, because the checks write defaults into the one they are given and
    // the second call would otherwise start from a completed record.
    auto created = Definition();
    c.change(*created);
    auto checked = Definition();
    c.change(*checked);
    // A logger of its own keeps the create's info and audit lines out of the messages checked
    // below.
    auto checker_log = std::make_shared<testutil::CaptureLogger>();
    const Result<void> got =
        NewIpvsUsecase(repo_, checker_log, options)->ValidateIpvsCluster(ctx_, *checked);
    EXPECT_EQ(repo_->calls,
              c.repo_fails ? std::vector<std::string>{"validate"} : std::vector<std::string>{});
    // The audit is on in these options, so a refusal sent through validate would add a warn line
    // and fail this.
    EXPECT_EQ(checker_log->Messages(),
              std::vector<std::string>{"Validating IPVS cluster: VIP=192.0.2.10"});
    repo_->calls.clear();
    const Result<std::string> want = uc->CreateIpvsCluster(ctx_, *created);
    ASSERT_FALSE(want.has_value());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), want.error().Text());
    // Compared rather than expected to be true: errors of the rules and the limits wrap the
    // sentinel, while the repository's error passes through as it was built.
    EXPECT_EQ(got.error().Is(ErrIpvsClusterInvalid()), want.error().Is(ErrIpvsClusterInvalid()));
    repo_->calls.clear();
  }
}

TEST_F(IpvsUsecaseTest, RefusedDefinitionNeverReachesTheRepository) {
  IpvsCluster c;
  c.VIP = " 192.0.2.10";  // logged as received, then refused
  // The two blanks before the address are one from the message format and one from the VIP itself,
  // which is not trimmed.
  const std::string want = "invalid IPVS cluster configuration: 无效的VIP地址:  192.0.2.10";
  Result<std::string> created = uc_->CreateIpvsCluster(ctx_, c);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().Text(), want);
  EXPECT_TRUE(created.error().Is(ErrIpvsClusterInvalid()));
  Result<void> updated = uc_->UpdateIpvsCluster(ctx_, c);
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(updated.error().Text(), want);
  EXPECT_TRUE(updated.error().Is(ErrIpvsClusterInvalid()));

  EXPECT_TRUE(repo_->calls.empty());
  EXPECT_EQ(logger_->Messages(),
            (std::vector<std::string>{"Creating IPVS cluster: VIP= 192.0.2.10",
                                      "Updating IPVS cluster: VIP= 192.0.2.10"}));
}

// The limits are checked before the rules: a definition over them is refused, whatever else
// is wrong with it, and never reaches the repository.
TEST_F(IpvsUsecaseTest, DefinitionOverTheLimitsNeverReachesTheRepository) {
  // The audit flag is left at false, so refusals here add no warn line.
  auto uc = NewIpvsUsecase(repo_, logger_, IpvsUsecaseOptions{Limits{1, 1}});
  auto c = Definition();
  c->Services.push_back(c->Services[0]);
  c->VIP = "not an address";
  // Three things are wrong by now: 2 services, 2 real servers in all, and the VIP. The service
  // count is compared first, so it alone is reported.
  const std::string want = "invalid IPVS cluster configuration: 虚拟服务数量超过上限: 2 > 1";
  Result<std::string> created = uc->CreateIpvsCluster(ctx_, *c);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().Text(), want);
  EXPECT_TRUE(created.error().Is(ErrIpvsClusterInvalid()));
  Result<void> updated = uc->UpdateIpvsCluster(ctx_, *c);
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(updated.error().Text(), want);
  EXPECT_TRUE(repo_->calls.empty());

  // One service and one real server equal the limits; the comparison is strictly greater, so a
  // definition exactly at them passes.
  c = Definition();
  ASSERT_TRUE(uc->CreateIpvsCluster(ctx_, *c).has_value());
  EXPECT_EQ(repo_->calls, std::vector<std::string>{"create"});
}

// With the audit on, a refused create or update is logged once more, at warn, with who
// asked for it and why; a definition that passes adds no line.
TEST_F(IpvsUsecaseTest, AuditedRefusalNamesThePeerAndTheReason) {
  auto uc = NewIpvsUsecase(repo_, logger_, IpvsUsecaseOptions{Limits{}, true});
  const Context ctx = testutil::WithClient(ctx_, "192.0.2.7:40312");
  IpvsCluster c;
  // The line break shows the difference between the two lines: the info line carries it raw, the
  // audit line escapes it inside a quoted reason.
  c.VIP = "not\nan address";
  ASSERT_FALSE(uc->UpdateIpvsCluster(ctx, c).has_value());
  ASSERT_TRUE(uc->CreateIpvsCluster(ctx, *Definition()).has_value());
  const std::vector<testutil::Entry> entries = logger_->Entries();
  // Info for the update, warn for its refusal, info for the create that passes.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].msg, "Updating IPVS cluster: VIP=not\nan address");
  EXPECT_EQ(entries[1].level, log::Level::kWarn);
  EXPECT_EQ(entries[1].msg,
            "Refused ldirectord change: operation=UpdateIpvsCluster peer=\"192.0.2.7:40312\" "
            "identity=\"anonymous\" reason=\"invalid IPVS cluster configuration: 无效的VIP地址: "
            "not\\nan address\"");
  // The audit line must be bound to the request too; `ctx` was derived from ctx_, so the tag is
  // still found.
  ASSERT_TRUE(entries[1].context.has_value());
  EXPECT_EQ(*entries[1].context->Value(kRequest), "req-1");
  EXPECT_EQ(entries[2].msg, "Creating IPVS cluster: VIP=192.0.2.10");
}

// A VIP or an id is logged before anything checks it: a long one is cut in the line, and
// passed on whole.
TEST_F(IpvsUsecaseTest, LongValuesAreCutInTheLinesOnly) {
  IpvsCluster c;
  // 1048576 digits and no separator: not an address, so the create stops at the first VIP rule
  // that looks at its form.
  c.VIP = std::string(1 << 20, '1');
  Result<std::string> created = uc_->CreateIpvsCluster(ctx_, c);
  ASSERT_FALSE(created.has_value());
  // The caller's error is not shortened, only the log line is.
  EXPECT_EQ(created.error().Text(), "invalid IPVS cluster configuration: 无效的VIP地址: " + c.VIP);
  (void)uc_->GetIpvsCluster(ctx_, c.VIP);
  // A get does not check its id, so this one reaches the repository at full length.
  EXPECT_EQ(repo_->last_id, c.VIP);
  const std::vector<std::string> messages = logger_->Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Creating IPVS cluster: VIP=" + text::Cut(c.VIP));
  EXPECT_EQ(messages[1], "Getting IPVS cluster: VIP=" + text::Cut(c.VIP));
  // Keeps the two comparisons above from passing if Cut stopped cutting: a whole VIP would be far
  // over this bound.
  EXPECT_LT(messages[0].size(), 2 * text::kLoggedValueLimit);
}

TEST_F(IpvsUsecaseTest, RepositoryErrorsPassUnchanged) {
  const Error repo_err("重新加载ldirectord服务失败: 找不到systemctl命令: x");
  repo_->fail = repo_err;
  auto c = Definition();
  // The definition is valid, so the checks pass and the configured failure is the one that comes
  // back.
  Result<std::string> created = uc_->CreateIpvsCluster(ctx_, *c);
  ASSERT_FALSE(created.has_value());
  EXPECT_TRUE(created.error().Is(repo_err));
  // Is alone would also accept an error that wraps this one under another text, so the text is
  // compared as well.
  EXPECT_EQ(created.error().Text(), repo_err.Text());
  // `c` was completed by the create above; checking it again is harmless, since the defaults
  // written are themselves valid values.
  Result<void> updated = uc_->UpdateIpvsCluster(ctx_, *c);
  ASSERT_FALSE(updated.has_value());
  EXPECT_TRUE(updated.error().Is(repo_err));
  Result<std::shared_ptr<const IpvsCluster>> got = uc_->GetIpvsCluster(ctx_, "abc");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(repo_err));
  auto listed = uc_->ListIpvsClusters(ctx_);
  ASSERT_FALSE(listed.has_value());
  EXPECT_TRUE(listed.error().Is(repo_err));
  Result<void> deleted = uc_->DeleteIpvsCluster(ctx_, "abc");
  ASSERT_FALSE(deleted.has_value());
  EXPECT_TRUE(deleted.error().Is(repo_err));
}

TEST_F(IpvsUsecaseTest, GetPassesTheIdentifierAsItCame) {
  // An empty id and one with a leading blank and a slash go through like any other: the use case
  // neither trims nor refuses them.
  for (const std::string id : {"abc", "", " 192.0.2.10/x"}) {
    auto got = uc_->GetIpvsCluster(ctx_, id);
    ASSERT_TRUE(got.has_value());
    // Compares pointers, so the caller must get the repository's shared record itself and not an
    // equal copy.
    EXPECT_EQ(*got, repo_->found);
    EXPECT_EQ(repo_->last_id, id);
  }
  EXPECT_EQ(logger_->Messages(),
            (std::vector<std::string>{"Getting IPVS cluster: VIP=abc", "Getting IPVS cluster: VIP=",
                                      "Getting IPVS cluster: VIP= 192.0.2.10/x"}));
}

TEST_F(IpvsUsecaseTest, ListGivesTheRepositoryListInOrder) {
  repo_->listed = {Definition(), Definition()};
  auto got = uc_->ListIpvsClusters(ctx_);
  ASSERT_TRUE(got.has_value());
  // Elements are compared as pointers. The two definitions have equal contents but different
  // addresses, so a swapped or copied list would fail.
  EXPECT_EQ(*got, repo_->listed);
  ExpectOneLine("Listing IPVS clusters");
}

TEST_F(IpvsUsecaseTest, DeletePassesTheIdentifier) {
  ASSERT_TRUE(uc_->DeleteIpvsCluster(ctx_, "abc").has_value());
  EXPECT_EQ(repo_->calls, std::vector<std::string>{"delete"});
  EXPECT_EQ(repo_->last_id, "abc");
  ExpectOneLine("Deleting IPVS cluster: VIP=abc");
}

}  // namespace
}  // namespace ravelin::biz
