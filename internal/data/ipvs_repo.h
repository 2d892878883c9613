#pragma once
// The cluster repository: create and update render the ldirectord file and have systemd
// reload ldirectord, one request at a time. Without a state directory there is no store, so
// get, list and delete have nothing to work on; with one, get and list answer the
// definitions applied (ClusterState).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/biz/ipvs_usecase.h"
#include "internal/data/cluster_state.h"
#include "internal/data/data.h"
#include "internal/data/ldirectord_options.h"
#include "internal/data/previous_file.h"
#include "internal/data/reload_lock.h"
#include "pkg/exec/exec.h"
#include "pkg/fsys/file_system.h"
#include "pkg/log/log.h"

namespace ravelin::data {

class ipvsRepo final : public biz::IpvsRepo {
 public:
  ipvsRepo(std::shared_ptr<Data> data, std::shared_ptr<log::Logger> logger,
           std::shared_ptr<const exec::Runner> runner, std::shared_ptr<fsys::FileSystem> fs,
           LdirectordOptions options, std::shared_ptr<biz::ApplyObserver> observer = nullptr);

  Result<void> CreateIpvsCluster(const Context& ctx, const biz::IpvsCluster& cluster) override;
  Result<void> UpdateIpvsCluster(const Context& ctx, const biz::IpvsCluster& cluster) override;
  // CheckLdirectordConfig, without the lock: a refusal is create's "生成ldirectord配置失败: ...".
  // Logs "Validated ldirectord config: PATH" at info.
  Result<void> ValidateIpvsCluster(const Context& ctx, const biz::IpvsCluster& cluster) override;
  // The definition applied for the VIP `id` when there is a state directory; otherwise, and
  // for a VIP never applied, "集群 <id> 未找到".
  Result<std::shared_ptr<const biz::IpvsCluster>> GetIpvsCluster(const Context& ctx,
                                                                 const std::string& id) override;
  // Every definition applied, in VIP order, when there is a state directory; otherwise an
  // empty list.
  Result<std::vector<std::shared_ptr<const biz::IpvsCluster>>> ListIpvsClusters(
      const Context& ctx) override;
  // Always "删除功能暂未实现".
  Result<void> DeleteIpvsCluster(const Context& ctx, const std::string& id) override;

 private:
  // Under the reload lock: render and write the file (GenerateLdirectordConfig), then
  // reload. The lock spans both so that each reload follows the write of its own request and
  // files never interleave.
  // With audit, the change is logged once the reload has ended, whatever its result, and a
  // refused definition or path at warn; `operation` names the request in those lines.
  // With rollback, a failed reload puts the previous file back and reloads once more; with
  // a state directory, a definition applied is saved; when it cannot be, the answer is
  // "集群配置已应用，但保存集群状态失败: ...".
  Result<void> apply(const Context& ctx, std::string_view operation,
                     const biz::IpvsCluster& cluster);
  Result<void> reloadLdirectordService(const Context& ctx);
  // reloadLdirectordService, its time told to the observer.
  Result<void> timedReload(const Context& ctx);
  // After the reload that `failure` reports: puts `previous` back and reloads again, whether
  // or not `ctx` has ended, within `budget` (none: no bound), the time the request had when
  // the repository took it. Gives
  // `failure`'s text followed by "; " and what was done ("; 已恢复先前的配置文件", and then
  // "; 再次重新加载ldirectord服务失败: ..." when the second reload fails too) or why it could
  // not be done ("; 恢复先前的配置文件失败: ...").
  Error rollBack(const Context& ctx, std::optional<Clock::duration> budget,
                 const PreviousFile& previous, const Error& failure);
  // The configured allowed paths; null: any path.
  const fsys::AllowedPaths* allowedPaths() const;
  // Tells the observer, if there is one.
  void observe(biz::ApplyResult result) const {
    if (observer_ != nullptr) observer_->Applied(result);
  }

  std::shared_ptr<Data> data_;
  log::Helper log_;
  std::shared_ptr<const exec::Runner> runner_;
  std::shared_ptr<fsys::FileSystem> fs_;  // used under lock_ alone
  const LdirectordOptions options_;
  const std::shared_ptr<biz::ApplyObserver> observer_;
  ReloadLock lock_;
  std::unique_ptr<ClusterState> state_;  // null without a state directory
};

// The repository that finds and runs "systemctl" through `runner` and writes the file through
// `fs`, with the configured `options`: the operating system's runner and file system
// (exec::NewRunner, fsys::OSFileSystem) in the agent, a test's own in tests. With a state
// directory, the state files are read now (ClusterState::Load). `observer`, when
// there is one, is told how each apply ended (a definition or path refused by the renderer:
// invalid; the lock not granted: lock_timeout; the file not written: write_error; the reload
// failed: reload_error; else success), the lock's wait, the reload's time and the file's size.
std::shared_ptr<biz::IpvsRepo> NewIpvsRepo(std::shared_ptr<Data> data,
                                           std::shared_ptr<log::Logger> logger,
                                           std::shared_ptr<const exec::Runner> runner,
                                           std::shared_ptr<fsys::FileSystem> fs,
                                           LdirectordOptions options = {},
                                           std::shared_ptr<biz::ApplyObserver> observer = nullptr);

}  // namespace ravelin::data
