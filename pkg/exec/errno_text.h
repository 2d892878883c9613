#pragma once

#include <string>

namespace ravelin::exec {

// The system's description of an errno value in lower case, as error texts print it:
// "permission denied", "exec format error".
std::string ErrnoText(int err);

}  // namespace ravelin::exec
