#pragma once
// The token file: read only when no one but its owner, root or the agent's own user, can
// change it and no other user can read it.

#include <string>

#include "pkg/auth/token_set.h"
#include "pkg/errors/error.h"

namespace ravelin::auth {

// The largest token file read; a bigger one is refused rather than read into memory.
inline constexpr size_t kMaxTokenFileBytes = 1 << 20;

// Reads and parses the token file at `path`. Refused: a path that does not name a regular
// file (a FIFO is not waited on); a file that other users may read or write, or its group
// write (either could add a token of their own); a file owned by a user other than root and
// the process's; a file over kMaxTokenFileBytes; and whatever TokenSet::Parse refuses. The
// group may read it: that is how an operators' group gets the tokens without root.
Result<TokenSet> ReadTokenFile(const std::string& path);

}  // namespace ravelin::auth
