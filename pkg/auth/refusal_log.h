#pragma once
// The warnings about refused requests, sampled: per reason at most one line a second, which
// counts the refusals it stood for, so that a flood of bad tokens cannot fill the log. No
// line holds a token.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/auth/authenticator.h"
#include "pkg/log/clock.h"
#include "pkg/log/log.h"
#include "pkg/log/window_limit.h"

namespace ravelin::auth {

class RefusalLog {
 public:
  static constexpr std::chrono::seconds kWindow{1};

  // `tag` begins each line ("[HTTP]"). `logger` null: the process-wide logger of the moment.
  RefusalLog(std::string tag, std::shared_ptr<log::Logger> logger,
             std::shared_ptr<const log::Clock> clock = log::SystemClock());

  // Logs at warn "TAG refused OPERATION from PEER: REASON" ("from an unknown peer" when
  // `peer` is empty), with "; N more for this reason since the last line" when others were
  // left out, unless a line for `r` was written less than kWindow ago; then only counts it.
  void Refused(Refusal r, std::string_view operation, std::string_view peer);

 private:
  log::Helper Log() const;

  const std::string tag_;
  const std::shared_ptr<log::Logger> logger_;
  log::WindowLimit limit_;
};

}  // namespace ravelin::auth
