/*
 * Builds the empty resource holder together with a cleanup closure that owns its own copy of the
 * log helper.
 */
#include "internal/data/data.h"

namespace ravelin::data {

Result<void> Data::Check(const Context&) { return {}; }

Result<DataWithCleanup> NewData(const std::shared_ptr<log::Logger>& logger) {
  log::Helper log(logger);
  return DataWithCleanup{std::make_shared<Data>(),
                         [log] { log.Info("closing the data resources"); }};
}

}  // namespace ravelin::data
