#pragma once
// Reading back a file that we write ourselves (a configuration we may have to put back, a
// state file), from a path that may name anything.

#include <cstddef>
#include <optional>
#include <string>

#include "pkg/errors/error.h"
#include "pkg/fsys/file_system.h"

namespace ravelin::fsys {

// The content of the regular file at `path`, links followed; nothing when no file is there
// (the name, or the end of its links, is missing). What is at the path is looked at through a
// handle that opens nothing (O_PATH), and only a regular file is then opened, through that
// handle, so a FIFO or a device is never opened: "open PATH: is a named pipe" and the like
// (NotRegularFile). Fails too with "open PATH: TEXT", "read PATH: TEXT", and
// "read PATH: larger than N bytes" for a file over `max_bytes`.
Result<std::optional<std::string>> ReadRegularFile(FileSystem& fs, const std::string& path,
                                                   size_t max_bytes);

}  // namespace ravelin::fsys
