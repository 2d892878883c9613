#pragma once
// The base logger of the process and the adapter that feeds it from the logger layers.

#include <functional>
#include <memory>
#include <vector>

#include "pkg/contrib/logging/base_logger.h"
#include "pkg/log/log.h"

namespace ravelin::logging {

// An adjustment of the settings, applied before the base logger is built.
using Adjustment = std::function<void(Settings&)>;

// The base logger behind its sink adapter. "APP_ENV" unset, empty or exactly "dev" gives
// the development settings, any other value the production settings; the adjustments are
// then applied in order.
std::shared_ptr<log::Logger> NewDefaultLogger(const std::vector<Adjustment>& adjustments = {});

// The sink adapter: each pair becomes one field (the key by its printed form, computed
// values evaluated), written as one entry with an empty message. No pairs or an odd
// number of keys and values give a warn entry instead, whose message lists them all.
std::shared_ptr<log::Logger> NewSinkAdapter(std::shared_ptr<BaseLogger> base);

}  // namespace ravelin::logging
