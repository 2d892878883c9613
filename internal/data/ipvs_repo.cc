/*
 * Applies cluster definitions to ldirectord: under one lock it writes the configuration file,
 * reloads the service through systemctl and, when a state directory is set, saves the definition
 * for later answers. Create and update both go through apply and differ only in their log lines
 * and operation name. When the reload fails and rollback is on, the earlier file is put back and
 * the service reloaded once more. Validation runs the configuration check without the lock or a
 * reload. Get and list read the saved state and do not touch ldirectord.
 */
#include "internal/data/ipvs_repo.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/biz/audit.h"
#include "internal/data/ldirectord_config.h"
#include "pkg/digest/sha256.h"
#include "pkg/text/cut.h"
#include "pkg/text/quote.h"

namespace ravelin::data {
namespace {

// What the audit line says of a file written.
struct Written {
  std::string path;
  size_t size;
  std::string sha256;
};

Written Describe(const LdirectordFile& file) {
  // Takes the size and the digest now, because the text itself is gone by the time LogApplied
  // runs.
  return Written{file.path, file.text.size(), digest::Sha256Hex(file.text)};
}

// `Applied ldirectord change: operation=OP peer="..." identity="..." path="..." size=N
// sha256=HEX reload=ok reload_duration=1.234ms`, or reload="failed: TEXT".
void LogApplied(const log::Helper& log, const Context& ctx, std::string_view operation,
                const Written& written, const Result<void>& reloaded,
                std::chrono::nanoseconds took) {
  // Cutting comes before quoting, here and for the path, so a shortened text still has its closing
  // quote.
  const std::string result =
      reloaded ? "ok" : text::Quote(text::Cut("failed: " + reloaded.error().Text()));
  log.Infof(
      "Applied ldirectord change: operation={}{} path={} size={} sha256={} reload={} "
      "reload_duration={:.3f}ms",
      operation, biz::RequesterFields(ctx), text::Quote(text::Cut(written.path)), written.size,
      written.sha256, result, std::chrono::duration<double, std::milli>(took).count());
}

// What a rollback runs under: the request's values, not its end, since the file it puts back
// must reach ldirectord even when the request has run out of time; and as long again as the
// request had when it reached the repository (`budget`), or no bound when it had none.
std::pair<Context, CancelFunc> Detached(const Context& ctx, std::optional<Clock::duration> budget) {
  if (!budget) return WithCancel(WithoutCancel(ctx));
  return WithTimeout(WithoutCancel(ctx), *budget);
}

}  // namespace

ipvsRepo::ipvsRepo(std::shared_ptr<Data> data, std::shared_ptr<log::Logger> logger,
                   std::shared_ptr<const exec::Runner> runner, std::shared_ptr<fsys::FileSystem> fs,
                   LdirectordOptions options, std::shared_ptr<biz::ApplyObserver> observer)
    : data_(std::move(data)),
      log_(std::move(logger)),
      runner_(std::move(runner)),
      fs_(std::move(fs)),
      options_(std::move(options)),
      observer_(std::move(observer)) {
  // With no state directory state_ stays null: apply then skips the save, get finds nothing and
  // list is empty. The load uses fs_ and log_, which the initialiser list has set by now.
  if (!options_.state_dir.empty()) state_ = ClusterState::Load(*fs_, options_.state_dir, log_);
}

std::shared_ptr<biz::IpvsRepo> NewIpvsRepo(std::shared_ptr<Data> data,
                                           std::shared_ptr<log::Logger> logger,
                                           std::shared_ptr<const exec::Runner> runner,
                                           std::shared_ptr<fsys::FileSystem> fs,
                                           LdirectordOptions options,
                                           std::shared_ptr<biz::ApplyObserver> observer) {
  return std::make_shared<ipvsRepo>(std::move(data), std::move(logger), std::move(runner),
                                    std::move(fs), std::move(options), std::move(observer));
}

Result<void> ipvsRepo::CreateIpvsCluster(const Context& ctx, const biz::IpvsCluster& cluster) {
  log::Helper log = log_.WithContext(ctx);
  log.Infof("Creating IPVS cluster: VIP={}", cluster.VIP);
  if (auto ok = apply(ctx, "CreateIpvsCluster", cluster); !ok) return ok;
  log.Infof("Successfully created IPVS cluster configuration for {}", cluster.VIP);
  return {};
}

Result<void> ipvsRepo::UpdateIpvsCluster(const Context& ctx, const biz::IpvsCluster& cluster) {
  log::Helper log = log_.WithContext(ctx);
  log.Infof("Updating IPVS cluster: VIP={}", cluster.VIP);
  if (auto ok = apply(ctx, "UpdateIpvsCluster", cluster); !ok) return ok;
  log.Infof("Successfully updated IPVS cluster configuration for {}", cluster.VIP);
  return {};
}

Result<void> ipvsRepo::ValidateIpvsCluster(const Context& ctx, const biz::IpvsCluster& cluster) {
  auto file = CheckLdirectordConfig(cluster, allowedPaths());
  if (!file) return Fail(file.error().Prefixed("生成ldirectord配置失败: "));
  log_.WithContext(ctx).Infof("Validated ldirectord config: {}", text::Cut(file->path));
  return {};
}

Result<void> ipvsRepo::apply(const Context& ctx, std::string_view operation,
                             const biz::IpvsCluster& cluster) {
  log::Helper log = log_.WithContext(ctx);
  // Taken before the wait for the lock and used twice: for the time waited, and as the start of
  // the budget a rollback gets.
  const Clock::time_point asked = Clock::now();
  // `held` lives until apply returns, so the write, both reloads, the rollback and the state save
  // all happen under it. ClusterState::Save depends on this, since its callers must serialise
  // their saves.
  Result<ReloadLock::Held> held = lock_.Acquire(ctx);
  if (observer_ != nullptr) observer_->LockWaited(Clock::now() - asked);
  if (!held) {
    observe(biz::ApplyResult::kLockTimeout);
    log.Errorf("Failed to acquire ldirectord reload lock: {}", held.error().Text());
    return Fail(held.error().Prefixed("获取ldirectord重新加载锁失败: "));
  }
  const fsys::AllowedPaths* allowed = allowedPaths();
  std::optional<PreviousFile> previous;
  if (options_.rollback) {
    // Has to come before the new file is written, as the earlier contents could not be captured
    // afterwards, and after the lock is taken, so that no other apply of this repository changes
    // the file in between.
    previous = PreviousFile::Capture(*fs_, LdirectordConfigPath(cluster), allowed);
  }
  std::optional<Written> written;
  {
    auto file = GenerateLdirectordConfig(ctx, cluster, log_, *fs_, allowed);
    if (!file) {
      log.Errorf("Failed to generate ldirectord config: {}", text::Cut(file.error().Text()));
      Error err = file.error().Prefixed("生成ldirectord配置失败: ");
      // A refused definition counts as kInvalid and, with auditing on, gets an audit line; any
      // other failure counts as kWriteError. Both return before the reload and leave the saved
      // state as it was.
      const bool refused = file.error().Is(ErrLdirectordRefused());
      if (options_.audit && refused) biz::LogRefused(log_, ctx, operation, err.Text());
      observe(refused ? biz::ApplyResult::kInvalid : biz::ApplyResult::kWriteError);
      return Fail(std::move(err));
    }
    if (observer_ != nullptr) observer_->Written(file->text.size());
    if (options_.audit) written = Describe(*file);
  }  // The text is freed before the reload, which may take long.
  const Clock::time_point start = Clock::now();
  Result<void> reloaded = timedReload(ctx);
  observe(reloaded ? biz::ApplyResult::kSuccess : biz::ApplyResult::kReloadError);
  if (!reloaded) {
    log.Errorf("Failed to reload ldirectord service: {}", text::Cut(reloaded.error().Text()));
  }
  // Written for a failed reload too, and before any rollback, so the line describes the new file
  // and its first reload, not the file put back.
  if (written) LogApplied(log, ctx, operation, *written, reloaded, Clock::now() - start);
  if (!reloaded) {
    Error failure = reloaded.error().Prefixed("重新加载ldirectord服务失败: ");
    if (previous) {
      std::optional<Clock::duration> budget;
      // Measured from `asked`, not from now. A request that arrives with 30 s left, waits 5 s for
      // the lock and uses up 25 s in the reload has no time left, yet its rollback may take 30 s.
      if (const auto deadline = ctx.Deadline()) budget = *deadline - asked;
      return Fail(rollBack(ctx, budget, *previous, failure));
    }
    return Fail(std::move(failure));
  }
  // Reached only after a successful reload, so a definition that ldirectord did not take up is
  // never saved. A failed save does not undo the change: the new configuration stays, and kSuccess
  // has already been reported to the observer.
  if (state_) {
    if (auto saved = state_->Save(*fs_, cluster, log); !saved) {
      log.Errorf("Failed to save IPVS cluster state: {}", text::Cut(saved.error().Text()));
      // An error all the same: the operator must know that a restart will not answer it.
      return Fail(saved.error().Prefixed("集群配置已应用，但"));
    }
  }
  return {};
}

const fsys::AllowedPaths* ipvsRepo::allowedPaths() const {
  // Points into options_, so it is good for as long as the repository lives; null when the option
  // is not set.
  return options_.allowed_paths ? &*options_.allowed_paths : nullptr;
}

// Returns an error even when the rollback succeeds, because the requested definition is not in
// force. The text grows step by step: the first reload's failure, then what Restore reports, then
// the second reload's failure if there is one. The first failure stays attached as the cause.
Error ipvsRepo::rollBack(const Context& ctx, std::optional<Clock::duration> budget,
                         const PreviousFile& previous, const Error& failure) {
  log::Helper log = log_.WithContext(ctx);
  Result<std::string> restored = previous.Restore(*fs_, allowedPaths());
  // Without the earlier file back in place there is nothing to load again, so this path skips the
  // second reload.
  if (!restored) {
    log.Errorf("Failed to restore the previous ldirectord config: {}",
               text::Cut(restored.error().Text()));
    return Error(failure.Text() + "; 恢复先前的配置文件失败: " + restored.error().Text())
        .CausedBy(failure);
  }
  log.Infof("Put the ldirectord config back as it was before: {}", text::Cut(previous.path()));
  std::string text = failure.Text() + "; " + *restored;
  auto [detached, cancel] = Detached(ctx, budget);
  if (Result<void> again = timedReload(detached); !again) {
    log.Errorf("Failed to reload ldirectord service: {}", text::Cut(again.error().Text()));
    text += "; 再次重新加载ldirectord服务失败: " + again.error().Text();
  }
  cancel();
  return Error(std::move(text)).CausedBy(failure);
}

// Reports failed reloads to the observer as well as successful ones. An apply that rolls back can
// therefore report two durations.
Result<void> ipvsRepo::timedReload(const Context& ctx) {
  const Clock::time_point start = Clock::now();
  Result<void> reloaded = reloadLdirectordService(ctx);
  if (observer_ != nullptr) observer_->Reloaded(Clock::now() - start);
  return reloaded;
}

Result<void> ipvsRepo::reloadLdirectordService(const Context& ctx) {
  log::Helper log = log_.WithContext(ctx);
  log.Info("Reloading ldirectord service");
  Result<std::string> systemctl = runner_->LookPath("systemctl");
  // A missing command counts as a failed reload, so apply rolls back for it as it does when
  // systemctl itself fails.
  if (!systemctl) return Fail(systemctl.error().Prefixed("找不到systemctl命令: "));
  exec::Output out = runner_->CombinedOutput(ctx, *systemctl, {"reload", "ldirectord.service"});
  if (out.error) {
    log.Errorf("Failed to reload ldirectord service, output: {}", text::Cut(out.combined));
    // The caller's error carries the whole output, while the log line above has it cut.
    return Fail(Error(fmt::format("执行systemctl reload失败: {}, 输出: {}", out.error->Text(),
                                  out.combined))
                    .CausedBy(*out.error));
  }
  log.Infof("Successfully reloaded ldirectord service, output: {}", text::Cut(out.combined));
  return {};
}

Result<std::shared_ptr<const biz::IpvsCluster>> ipvsRepo::GetIpvsCluster(const Context& ctx,
                                                                         const std::string& id) {
  log_.WithContext(ctx).Infof("Getting IPVS cluster: VIP={}", text::Cut(id));
  if (state_) {
    // An entry that holds a read error is returned as that error. Only an id with no entry goes on
    // to the "not found" answer below.
    if (auto found = state_->Get(id)) return std::move(*found);
  }
  return Fail(fmt::format("集群 {} 未找到", id));
}

Result<std::vector<std::shared_ptr<const biz::IpvsCluster>>> ipvsRepo::ListIpvsClusters(
    const Context& ctx) {
  log_.WithContext(ctx).Info("Listing IPVS clusters");
  if (state_) return state_->List();
  return std::vector<std::shared_ptr<const biz::IpvsCluster>>();
}

Result<void> ipvsRepo::DeleteIpvsCluster(const Context& ctx, const std::string& id) {
  log_.WithContext(ctx).Infof("Deleting IPVS cluster: VIP={}", text::Cut(id));
  return Fail("删除功能暂未实现");
}

}  // namespace ravelin::data
