/*
 * Turns the parsed configuration into the data layer's settings, checking values as it copies
 * them. Allowed paths are checked first, then the two limits, and the first bad value ends the
 * work with an error. A caller therefore gets a complete set of options or none.
 */
#include "internal/data/ldirectord_options.h"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

namespace ravelin::data {
namespace {

// A limit of 0 would refuse every definition: more likely a mistake than a wish.
Error NoLimit(std::string_view key) {
  return Error(fmt::format("config: data.ldirectord.{}: 0 is no limit; the least is 1", key));
}

}  // namespace

Result<LdirectordOptions> NewLdirectordOptions(const conf::Data& data) {
  LdirectordOptions options;
  const conf::Data::Ldirectord& ld = data.ldirectord();
  // An empty list leaves the optional unset, which means any path, not a list that allows nothing.
  if (!ld.allowed_paths().empty()) {
    auto allowed = fsys::AllowedPaths::Parse(
        std::vector<std::string>(ld.allowed_paths().begin(), ld.allowed_paths().end()));
    if (!allowed) {
      return Fail(fmt::format("config: data.ldirectord.allowed_paths[{}]: {}",
                              allowed.error().index, allowed.error().why));
    }
    options.allowed_paths = std::move(*allowed);
  }
  // Presence is tested before the value, so an absent limit stays unset while a written 0 is
  // refused.
  if (ld.has_max_services()) {
    if (ld.max_services() == 0) return Fail(NoLimit("max_services"));
    options.limits.max_services = ld.max_services();
  }
  if (ld.has_max_real_servers()) {
    if (ld.max_real_servers() == 0) return Fail(NoLimit("max_real_servers"));
    options.limits.max_real_servers = ld.max_real_servers();
  }
  options.audit = ld.audit();
  options.rollback = ld.rollback_on_reload_failure();
  options.state_dir = data.state_dir();
  return options;
}

}  // namespace ravelin::data
