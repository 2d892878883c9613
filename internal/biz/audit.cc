#include "internal/biz/audit.h"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "pkg/text/cut.h"
#include "pkg/text/quote.h"
#include "pkg/transport/transport.h"

namespace ravelin::biz {

std::string RequesterFields(const Context& ctx) {
  return fmt::format(" peer={} identity={}", text::Quote(text::Cut(transport::PeerOf(ctx))),
                     text::Quote(kAnonymous));
}

void LogRefused(const log::Helper& log, const Context& ctx, std::string_view operation,
                std::string_view reason) {
  log.WithContext(ctx).Warnf("Refused ldirectord change: operation={}{} reason={}", operation,
                             RequesterFields(ctx), text::Quote(text::Cut(reason)));
}

}  // namespace ravelin::biz
