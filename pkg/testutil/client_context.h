#pragma once
// Test helper: a request context as a server makes it, whose client is at a given address.

#include <string>

#include "pkg/context/context.h"
#include "pkg/transport/transport.h"

namespace ravelin::testutil {

// `ctx` with a transport record (HTTP, no headers) whose peer is `peer`, and who it is.
Context WithClient(const Context& ctx, std::string peer, transport::Identity identity = {});

}  // namespace ravelin::testutil
