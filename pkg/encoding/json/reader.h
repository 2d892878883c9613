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
// field are ignored, at every level. A reader registered for `msg`'s type tries first.
Result<void> Unmarshal(std::string_view data, google::protobuf::Message* msg);

// The same by the message's descriptor alone, whatever reader is registered for its type.
Result<void> UnmarshalByReflection(std::string_view data, google::protobuf::Message* msg);

// A reader written for one message type (with its generated accessors, no reflection), for
// types whose documents can be large. It reads the documents it knows into `msg` exactly as
// UnmarshalByReflection would and answers true; on anything else it answers false, leaving
// `msg` in any state, and Unmarshal clears `msg` and reads `data` by reflection, so that
// every refusal and every rare form is that reader's.
using TypedReader = bool (*)(std::string_view data, google::protobuf::Message* msg);

// Makes Unmarshal try `reader` first for messages of `type`, from now on and for good. The
// first registration of a type stands.
void RegisterTypedReader(const google::protobuf::Descriptor* type, TypedReader reader);

// Reads any JSON document into a tree. Of equal keys in one object the last wins; numbers stay
// as their text (see Number).
Result<Value> UnmarshalTree(std::string_view data);

}  // namespace ravelin::encoding::json
