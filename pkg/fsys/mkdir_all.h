#pragma once

#include <sys/types.h>

#include <string>

#include "pkg/errors/error.h"
#include "pkg/fsys/file_system.h"

namespace ravelin::fsys {

// Makes the directory `path` together with every missing ancestor, each with `mode` less
// the process's file-creation mask; directories that exist are left as they are. Succeeds
// when `path` is a directory already. Each element is looked up, and made, in the handle of
// the directory found for the one before it. Fails with "mkdir PATH: TEXT" naming the
// directory that could not be made ("invalid argument" for one whose name holds a NUL byte,
// "file name too long" for one of PATH_MAX bytes or more, as the kernel would); the
// directories made up to then stay.
Result<void> MkdirAll(FileSystem& fs, const std::string& path, mode_t mode);

}  // namespace ravelin::fsys
