#pragma once
// The audit lines of cluster changes (data.ldirectord.audit): who asked, what was refused and
// why. The repository adds the line of each change it applied.

#include <string>
#include <string_view>

#include "pkg/context/context.h"
#include "pkg/log/log.h"

namespace ravelin::biz {

// Every requester's identity until requests are authenticated.
inline constexpr char kAnonymous[] = "anonymous";

// ` peer="ADDRESS" identity="anonymous"` for the request `ctx` belongs to: the client's
// address as the transport saw it (empty outside a request).
std::string RequesterFields(const Context& ctx);

// Logs at warn, bound to `ctx`: `Refused ldirectord change: operation=OP peer="..."
// identity="..." reason="..."`, each value quoted and cut (text::Cut).
void LogRefused(const log::Helper& log, const Context& ctx, std::string_view operation,
                std::string_view reason);

}  // namespace ravelin::biz
