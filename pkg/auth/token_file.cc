/*
 * Chains the bounded private read to the parser, stopping at the first failure.
 */
#include "pkg/auth/token_file.h"

#include <fmt/format.h>

#include "pkg/fsys/read_private_file.h"

namespace ravelin::auth {

Result<TokenSet> ReadTokenFile(const std::string& path) {
  Result<std::string> content = fsys::ReadPrivateFile(path, kMaxTokenFileBytes);
  if (!content) return Fail(content.error());
  Result<TokenSet> set = TokenSet::Parse(*content);
  // The parser knows no path, so it is put before its message here.
  if (!set) return Fail(Error::Wrap(set.error(), fmt::format("{}: {}", path, set.error().Text())));
  return set;
}

}  // namespace ravelin::auth
