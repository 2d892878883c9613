#pragma once
// The rules that the schema's types alone cannot state: a start with a value they refuse
// fails before anything is built, with a line that names the key.

#include "conf/conf.pb.h"
#include "pkg/errors/error.h"

namespace ravelin::conf {

// Checks the keys that are switched off when absent: the HTTP and gRPC limits are not
// negative, and a TLS section names both its certificate and its key. Files are not looked at here;
// the servers read them when they are built.
Result<void> CheckServer(const Server& server);

// Checks the data layer's keys that the layer does not read itself: data.state_dir, when
// set, is an absolute path without a NUL byte. The directory is not looked at here.
Result<void> CheckData(const Data& data);

}  // namespace ravelin::conf
