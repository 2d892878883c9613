/*
 * Notes each request under one mutex, then forwards it to the package's own functions, with the
 * list given at construction as the search path. Recording comes first, so failed requests are
 * kept too.
 */
#include "pkg/exec/testing/recording_runner.h"

namespace ravelin::exec::testing {

Result<std::string> RecordingRunner::LookPath(std::string_view name) const {
  {
    std::lock_guard lock(mu_);
    looked_up_.emplace_back(name);
  }
  return exec::LookPath(name, path_list_);
}

Output RecordingRunner::CombinedOutput(const Context& ctx, const std::string& path,
                                       const std::vector<std::string>& args) const {
  {
    // Released before the run, so a long one doesn't block Runs().
    std::lock_guard lock(mu_);
    runs_.push_back(Run{path, args, ctx});
  }
  return exec::CombinedOutput(ctx, path, args);
}

std::vector<std::string> RecordingRunner::LookedUp() const {
  std::lock_guard lock(mu_);
  return looked_up_;
}

std::vector<RecordingRunner::Run> RecordingRunner::Runs() const {
  std::lock_guard lock(mu_);
  return runs_;
}

}  // namespace ravelin::exec::testing
