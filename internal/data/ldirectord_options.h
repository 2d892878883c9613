#pragma once
// The configured settings of the data layer (data), read once at start.

#include <optional>
#include <string>

#include "conf/conf.pb.h"
#include "internal/biz/ipvs_usecase.h"
#include "pkg/errors/error.h"
#include "pkg/fsys/allowed_paths.h"

namespace ravelin::data {

struct LdirectordOptions {
  // The files that a request may name; none: any path.
  std::optional<fsys::AllowedPaths> allowed_paths;
  // What one definition may hold, which the use case checks.
  biz::Limits limits;
  // The audit lines of the use case and the repository.
  bool audit = false;
  // When the reload after a write fails, the file is put back as it was and ldirectord
  // reloaded once more.
  bool rollback = false;
  // Where the definitions applied are kept (ClusterState); empty: nowhere.
  std::string state_dir;
};

// The settings of `data`. Fails with "config: data.ldirectord.allowed_paths[I]: WHY" for an
// entry that cannot be one, and "config: data.ldirectord.max_services: 0 is no limit; the
// least is 1" for a limit of 0 (likewise max_real_servers).
Result<LdirectordOptions> NewLdirectordOptions(const conf::Data& data);

}  // namespace ravelin::data
