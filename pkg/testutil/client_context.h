#pragma once
// Test helper: a request context as a server makes it, whose client is at a given address.

#include <string>

#include "pkg/context/context.h"

namespace ravelin::testutil {

// `ctx` with a transport record (HTTP, no headers) whose peer is `peer`.
Context WithClient(const Context& ctx, std::string peer);

}  // namespace ravelin::testutil
