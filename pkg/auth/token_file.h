#pragma once
// The token file, read as a private file (fsys::ReadPrivateFile).

#include <string>

#include "pkg/auth/token_set.h"
#include "pkg/errors/error.h"

namespace ravelin::auth {

// The largest token file read; a bigger one is refused rather than read into memory.
inline constexpr size_t kMaxTokenFileBytes = 1 << 20;

// Reads and parses the token file at `path`: refused as fsys::ReadPrivateFile refuses, with
// kMaxTokenFileBytes, and as TokenSet::Parse refuses.
Result<TokenSet> ReadTokenFile(const std::string& path);

}  // namespace ravelin::auth
