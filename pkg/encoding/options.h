#pragma once
// Process-wide write options of the codecs. They are set once by the start-up thread before
// any server exists and only read afterwards, so they need no lock.

namespace ravelin::encoding {

// Whether writers use the fields' proto names (snake_case) instead of their JSON names
// (lowerCamelCase). Off until the start-up step switches it on.
bool ProtoNames();

}  // namespace ravelin::encoding

namespace ravelin::encoding::json {

// Switches the JSON writer (and the other writers that name fields) to proto field names.
// Call once during start-up, before any thread that encodes exists.
void UseProtoNames(bool on);

}  // namespace ravelin::encoding::json
