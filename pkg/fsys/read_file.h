#pragma once

#include <string>

#include "pkg/errors/error.h"

namespace ravelin::fsys {

// The whole content of the file at `path`, read to its end whatever size it reports (files
// under /proc report none). Fails with "open PATH: TEXT" or "read PATH: TEXT".
Result<std::string> ReadFile(const std::string& path);

}  // namespace ravelin::fsys
