#pragma once
// Stack traces of logging calls. Frames are resolved from what costs little to keep: the
// program's own symbol and line tables, read once by the first trace (which takes some tens of
// milliseconds more for it), and the dynamic symbol tables of the shared libraries, which the
// dynamic linker holds already. So a later trace costs microseconds, and from the first one on
// a couple of megabytes stay resident for it, whatever debug information is installed.

#include <source_location>
#include <string>

namespace ravelin::logging {

// The current thread's stack, innermost frame first, two lines per frame: the function's
// name, then a tab, the source path, a colon and the line ("??:0" when unknown). Lines are
// joined by line feeds, with none at the end. The frames inside the logging layers are left
// out: the trace starts at the frame of the statement at `from`, when it can be found.
//
// Each frame is one function call as it runs (calls inlined into a function are not listed
// apart). The statement's frame shows the statement's line; the others show the line of the
// code they are executing, which for an inlined call is inside the inlined function. Without
// the program's tables, as when they cannot be read, every frame is listed, those in the
// program by address.
std::string CaptureStackTrace(const std::source_location& from);

}  // namespace ravelin::logging
