#pragma once
// -render: the ldirectord file that a create request would give, printed instead of written.

#include <cstddef>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace ravelin {

// The most of a body that -render reads: the largest definition a request could carry.
inline constexpr size_t kMaxRenderInputBytes = 64 << 20;

// The whole of the file at `path`, or of standard input for "-", at most
// kMaxRenderInputBytes. Pipes and terminals are read too: the input is the operator's own.
// Fails with "open PATH: TEXT", "read PATH: TEXT" or "PATH: larger than N bytes", "standard
// input" standing for "-".
Result<std::string> ReadRenderInput(const std::string& path);

// The file text for the create body `body` (JSON): read by the JSON codec as POST
// /ipvs/cluster reads it, converted and validated (defaults filled in) as a create is, and
// rendered. Fails with the reader's, the validation's or the renderer's error.
Result<std::string> RenderCreateBody(std::string_view body);

}  // namespace ravelin
