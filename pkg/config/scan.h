#pragma once
// Reading a configuration tree into a Protocol Buffers record.

#include <google/protobuf/message.h>

#include "pkg/encoding/value.h"
#include "pkg/errors/error.h"

namespace ravelin::config {

// Reads the tree into `msg` by the rules of the json codec, token by token: keys the schema
// does not have are ignored with whatever they hold (numbers in them are never converted),
// durations only as decimal seconds with "s", booleans only true or false, null leaves a field
// absent. A refusal names the key path ("config: server.http.timeout: ...") and leaves
// `msg` as it was.
Result<void> ScanTree(const encoding::Map& tree, google::protobuf::Message* msg);

}  // namespace ravelin::config
