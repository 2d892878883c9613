/*
 * Puts the package's free functions for program lookup and captured output behind the `Runner`
 * interface, as a shared immutable object.
 */
#include <cstdlib>

#include "pkg/exec/exec.h"

namespace ravelin::exec {
namespace {

class SystemRunner final : public Runner {
 public:
  Result<std::string> LookPath(std::string_view name) const override {
    const char* path = std::getenv("PATH");
    return exec::LookPath(name, path != nullptr ? path : "");
  }

  Output CombinedOutput(const Context& ctx, const std::string& path,
                        const std::vector<std::string>& args) const override {
    // Without the qualifier the call would find this method and recurse.
    return exec::CombinedOutput(ctx, path, args);
  }
};

}  // namespace

std::shared_ptr<const Runner> NewRunner() { return std::make_shared<const SystemRunner>(); }

}  // namespace ravelin::exec
