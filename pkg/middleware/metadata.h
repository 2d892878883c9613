#pragma once
// Metadata: every request header field whose key begins "x-md-" (in any letter case) is
// copied, with all its values in order, into a map stored in the request context, under its
// key in lower case.

#include <map>
#include <string>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/middleware/middleware.h"

namespace ravelin::middleware {

using Metadata = std::map<std::string, std::vector<std::string>>;

inline constexpr char kMetadataPrefix[] = "x-md-";

Middleware ServerMetadata();

Context WithMetadata(const Context& ctx, Metadata md);
// The map of the request `ctx` belongs to, or nullptr before the step has run.
const Metadata* MetadataFromContext(const Context& ctx);

}  // namespace ravelin::middleware
