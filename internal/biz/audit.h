#pragma once
// The audit lines of cluster changes (data.ldirectord.audit): who asked, what was refused and
// why. The repository adds the line of each change it applied.

#include <string>
#include <string_view>

#include "pkg/context/context.h"
#include "pkg/log/log.h"

namespace ravelin::biz {

// The identity of a requester that neither a client certificate nor a token names.
inline constexpr char kAnonymous[] = "anonymous";

// ` peer="ADDRESS" identity="WHO"` for the request `ctx` belongs to: the client's address as
// the transport saw it (empty outside a request), and who it is: the subject of its verified
// client certificate and "token:NAME" of its bearer token, as far as there are any (both:
// separated by a blank), else "anonymous".
std::string RequesterFields(const Context& ctx);

// Logs at warn, bound to `ctx`: `Refused ldirectord change: operation=OP peer="..."
// identity="..." reason="..."`, each value quoted and cut (text::Cut).
void LogRefused(const log::Helper& log, const Context& ctx, std::string_view operation,
                std::string_view reason);

}  // namespace ravelin::biz
