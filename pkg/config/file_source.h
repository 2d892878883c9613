#pragma once
// The file source: a configuration file, or a directory of them.

#include <memory>
#include <string>

#include "pkg/config/source.h"

namespace ravelin::config {

// Load reads `path` when it is a file, and otherwise every entry of the directory in byte
// order of the names, passing over sub-directories and names that begin with a dot. Watch
// follows changes at the path (file_watcher.h).
std::unique_ptr<Source> NewFileSource(std::string path);

}  // namespace ravelin::config
