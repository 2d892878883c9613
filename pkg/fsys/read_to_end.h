#pragma once
// Reading an open file to its end with a bound, for the readers that each word their own
// errors.

#include <cstddef>
#include <string>

#include "pkg/fsys/file_system.h"

namespace ravelin::fsys {

// Reads `fd` from where it stands to its end into `content` (replacing what it held),
// whatever size the file reports (a pipe reports none, a file may grow), and stops as soon as
// more than `max_bytes` have come. Returns 0, the errno of a failed read, or EFBIG when there
// is more than `max_bytes`.
int ReadToEnd(FileSystem& fs, int fd, size_t max_bytes, std::string& content);

}  // namespace ravelin::fsys
