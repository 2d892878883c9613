#pragma once
// Process-wide write options of the JSON codec. They are set once by the start-up thread before
// any server exists and only read afterwards, so they need no lock.

namespace ravelin::encoding::json {

// Switches the JSON writer to proto field names (snake_case) instead of JSON names
// (lowerCamelCase, the default). Call once during start-up, before any thread that encodes
// exists.
void UseProtoNames(bool on);

// Whether proto field names are switched on.
bool ProtoNames();

}  // namespace ravelin::encoding::json
