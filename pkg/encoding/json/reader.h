#pragma once
// The JSON reader: messages by the proto3 JSON mapping (see Binder for the rules) and
// generic trees. Every refusal names the line and column of the offending token. Parsing is
// iterative: nesting of any depth is read on the heap, and skipped when no field wants it.

#include <google/protobuf/message.h>

#include <string_view>

#include "pkg/encoding/value.h"
#include "pkg/errors/error.h"

namespace ravelin::encoding::json {

// Reads the JSON object `data` into `msg` (which the caller has cleared). Keys that name no
// field are ignored, at every level.
Result<void> Unmarshal(std::string_view data, google::protobuf::Message* msg);

// Reads any JSON document into a tree. Of equal keys in one object the last wins; numbers stay
// as their text (see Number).
Result<Value> UnmarshalTree(std::string_view data);

}  // namespace ravelin::encoding::json
