#pragma once
// The version of the program: the first eight hexadecimal digits of the source revision,
// written into a generated source file when the program is built (cmake/version.cmake).

namespace ravelin::version {

extern const char kRevision[];

}  // namespace ravelin::version
