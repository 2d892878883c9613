#pragma once
// Error texts in the form operators know from Go tools: "open /etc/x.cf: permission denied",
// that is the operation, the path and the lower-case description of the errno value.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace ravelin::fsys {

// The lower-case description of `err`, such as "no such file or directory"; "errno N" for a
// value the C library does not know.
std::string ErrnoText(int err);

// "OP PATH: TEXT".
Error PathError(std::string_view op, std::string_view path, int err);

// Where a regular file is wanted and `mode` (as st_mode) is something else:
// "open PATH: is a directory", "open PATH: is a named pipe", "is a socket", "is a character
// device", "is a block device", "is not a regular file".
Error NotRegularFile(std::string_view path, mode_t mode);

}  // namespace ravelin::fsys
