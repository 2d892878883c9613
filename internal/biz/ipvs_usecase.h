#pragma once
// The cluster use cases: log each call, validate and complete definitions, and hand them to
// the repository behind IpvsRepo. Errors pass through unchanged.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/biz/apply_observer.h"
#include "internal/biz/ipvs.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/log/log.h"

namespace ravelin::biz {

// "invalid IPVS cluster configuration": wrapped by every error that validateCluster gives,
// so callers can tell a refused definition from other failures.
const Error& ErrIpvsClusterInvalid();

// What one definition may hold at most; absent: no limit.
struct Limits {
  std::optional<uint32_t> max_services;
  std::optional<uint32_t> max_real_servers;  // of all its services together
};

// The configured checks of the use case (data.ldirectord).
struct IpvsUsecaseOptions {
  Limits limits;
  // Each refused create or update is logged at warn with its requester (LogRefused).
  bool audit = false;
  // Told of each create or update that the checks refuse (ApplyResult::kInvalid); null: none.
  std::shared_ptr<ApplyObserver> observer;
};

// Where cluster definitions go. Create and update receive records that passed
// validateCluster, defaults included; no error means the definition has taken effect.
class IpvsRepo {
 public:
  virtual ~IpvsRepo() = default;
  virtual Result<void> CreateIpvsCluster(const Context& ctx, const IpvsCluster& cluster) = 0;
  virtual Result<void> UpdateIpvsCluster(const Context& ctx, const IpvsCluster& cluster) = 0;
  // What create and update check before they change anything (the file's text, its path),
  // with nothing locked, written or reloaded; a refusal is the error they would give.
  virtual Result<void> ValidateIpvsCluster(const Context& ctx, const IpvsCluster& cluster) = 0;
  // A call without error yields a record; records are shared, read-only, with the store.
  virtual Result<std::shared_ptr<const IpvsCluster>> GetIpvsCluster(const Context& ctx,
                                                                    const std::string& id) = 0;
  virtual Result<std::vector<std::shared_ptr<const IpvsCluster>>> ListIpvsClusters(
      const Context& ctx) = 0;
  virtual Result<void> DeleteIpvsCluster(const Context& ctx, const std::string& id) = 0;
};

class IpvsUsecase {
 public:
  IpvsUsecase(std::shared_ptr<IpvsRepo> repo, std::shared_ptr<log::Logger> logger,
              IpvsUsecaseOptions options = {});

  // Validates (writing defaults into `cluster`) and creates; the identifier is always empty.
  Result<std::string> CreateIpvsCluster(const Context& ctx, IpvsCluster& cluster) const;
  Result<void> UpdateIpvsCluster(const Context& ctx, IpvsCluster& cluster) const;
  // A create or an update with validate_only: the same checks, defaults written into
  // `cluster`, and the same refusals, but nothing is applied. Not audited: nothing changes.
  Result<void> ValidateIpvsCluster(const Context& ctx, IpvsCluster& cluster) const;
  Result<std::shared_ptr<const IpvsCluster>> GetIpvsCluster(const Context& ctx,
                                                            const std::string& id) const;
  Result<std::vector<std::shared_ptr<const IpvsCluster>>> ListIpvsClusters(
      const Context& ctx) const;
  Result<void> DeleteIpvsCluster(const Context& ctx, const std::string& id) const;

  // The rules, checked in a fixed order; the first failure is the one reported. Defaults are
  // written into empty fields as the walk reaches them, whether or not a later rule fails.
  // Only validateCluster's errors wrap ErrIpvsClusterInvalid; the other two give plain texts
  // that validateCluster puts inside its own.
  static Result<void> validateCluster(IpvsCluster& cluster);
  static Result<void> validateVirtualService(VirtualService& service);
  static Result<void> validateRealServer(RealServer& server);
  // ldirectord's check types and services only, a check port of at most 65535 (0: not
  // given), and texts that stay one quoted line. It writes no defaults: the renderer keeps
  // the built-in check's line for a field not given.
  static Result<void> validateHealthCheck(const HealthCheck& check);
  // Checked before the rules, so that a definition far too large is refused before it is
  // walked: "虚拟服务数量超过上限: N > MAX", "真实服务器总数超过上限: N > MAX", wrapping
  // ErrIpvsClusterInvalid like the rules' errors.
  static Result<void> validateLimits(const IpvsCluster& cluster, const Limits& limits);

 private:
  // Exact, case-sensitive comparison of whole texts, in list order; for schedulers and
  // forwarding methods alike.
  static bool contains(std::span<const std::string_view> list, std::string_view item);

  // Both checks of a create, an update or a validate_only, in order: the limits, then the
  // rules (defaults written into `cluster`).
  Result<void> check(IpvsCluster& cluster) const;
  // check for a create or an update: a refusal is logged when audited and told to the
  // observer.
  Result<void> validate(const Context& ctx, std::string_view operation, IpvsCluster& cluster) const;

  std::shared_ptr<IpvsRepo> repo_;
  log::Helper log_;
  const IpvsUsecaseOptions options_;
};

std::shared_ptr<IpvsUsecase> NewIpvsUsecase(std::shared_ptr<IpvsRepo> repo,
                                            std::shared_ptr<log::Logger> logger,
                                            IpvsUsecaseOptions options = {});

}  // namespace ravelin::biz
