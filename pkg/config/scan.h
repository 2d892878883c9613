#pragma once
// Reading a configuration tree into a Protocol Buffers record.

#include <google/protobuf/message.h>

#include "pkg/encoding/value.h"
#include "pkg/errors/error.h"

namespace ravelin::config {

// Writes the tree as JSON and reads that into `msg` with the json codec, so the record is
// read by the same rules as every JSON body: keys the schema does not have are ignored,
// durations only as decimal seconds with "s", booleans only true or false, null leaves a
// field absent.
Result<void> ScanTree(const encoding::Map& tree, google::protobuf::Message* msg);

}  // namespace ravelin::config
