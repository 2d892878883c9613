#pragma once
// Stack traces of logging calls, read from the program's debug information.

#include <source_location>
#include <string>

namespace ravelin::logging {

// The current thread's stack, innermost frame first, two lines per frame: the function's
// name, then a tab, the source path, a colon and the line ("??:0" when unknown). Lines are
// joined by line feeds, with none at the end. The frames inside the logging layers are left
// out: the trace starts at the frame of the statement at `from`, when it can be found.
std::string CaptureStackTrace(const std::source_location& from);

}  // namespace ravelin::logging
