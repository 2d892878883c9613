#pragma once
// Reading a file that holds secrets (tokens, TLS keys): only when no one but its owner, root
// or the process's own user, can change it and no other user can read it.

#include <cstddef>
#include <string>

#include "pkg/errors/error.h"

namespace ravelin::fsys {

// The content of the file at `path`. Refused: a path that does not name a regular file (a
// FIFO is not waited on: it is opened non-blocking and checked on the descriptor that is
// read); a file that other users may read or write, or its group write (either could put a
// secret of their own in it); a file owned by a user other than root and the process's; a
// file over `max_bytes`. The group may read it: that is how a group of operators gets the
// secret without root, the owner's choice.
Result<std::string> ReadPrivateFile(const std::string& path, size_t max_bytes);

}  // namespace ravelin::fsys
