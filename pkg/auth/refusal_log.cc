/*
 * Writes the sampled warnings: the limiter decides per reason whether a refusal becomes a line,
 * and hands back how many went unwritten before it.
 */
#include "pkg/auth/refusal_log.h"

#include <cstdint>
#include <utility>

namespace ravelin::auth {

RefusalLog::RefusalLog(std::string tag, std::shared_ptr<log::Logger> logger,
                       std::shared_ptr<const log::Clock> clock)
    : tag_(std::move(tag)),
      logger_(std::move(logger)),
      limit_(kRefusals, kWindow, std::move(clock)) {}

log::Helper RefusalLog::Log() const { return log::Helper(logger_ ? logger_ : log::Global()); }

void RefusalLog::Refused(Refusal r, std::string_view operation, std::string_view peer) {
  uint64_t left_out = 0;
  // The reason's enum value is the limiter's slot, so a flood of one reason does not silence
  // another.
  if (!limit_.Admit(static_cast<size_t>(r), &left_out)) return;
  const std::string from = peer.empty() ? "an unknown peer" : std::string(peer);
  // Zero is left unsaid, so a lone refusal reads without a count.
  if (left_out == 0) {
    Log().Warnf("{} refused {} from {}: {}", tag_, operation, from, RefusalText(r));
  } else {
    Log().Warnf("{} refused {} from {}: {}; {} more for this reason since the last line", tag_,
                operation, from, RefusalText(r), left_out);
  }
}

}  // namespace ravelin::auth
