#include "internal/data/ldirectord_options.h"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace ravelin::data {

Result<LdirectordOptions> NewLdirectordOptions(const conf::Data& data) {
  LdirectordOptions options;
  const conf::Data::Ldirectord& ld = data.ldirectord();
  if (!ld.allowed_paths().empty()) {
    auto allowed = fsys::AllowedPaths::Parse(
        std::vector<std::string>(ld.allowed_paths().begin(), ld.allowed_paths().end()));
    if (!allowed) {
      return Fail(fmt::format("config: data.ldirectord.allowed_paths[{}]: {}",
                              allowed.error().index, allowed.error().why));
    }
    options.allowed_paths = std::move(*allowed);
  }
  return options;
}

}  // namespace ravelin::data
