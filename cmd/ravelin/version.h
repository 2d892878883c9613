#pragma once
// The version of the program: the release (the project's version, "0.1.0") and the first
// eight hexadecimal digits of the source revision, written into a generated source file when
// the program is built (cmake/version.cmake).

namespace ravelin::version {

extern const char kVersion[];
extern const char kRevision[];

}  // namespace ravelin::version
