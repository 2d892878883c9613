#pragma once
// The data layer's holder of shared resources. The agent keeps no connection or store, so it
// holds nothing; it is also the data layer's health checker.

#include <functional>
#include <memory>

#include "pkg/context/context.h"
#include "pkg/contrib/health/health.h"
#include "pkg/errors/error.h"
#include "pkg/log/log.h"

namespace ravelin::data {

// Listed by the health checks as the component "Data".
class Data final : public health::Checker {
 public:
  // Examines nothing and always succeeds: the component is up whenever the process is.
  Result<void> Check(const Context& ctx) override;
};

struct DataWithCleanup {
  std::shared_ptr<Data> data;
  // Logs "closing the data resources"; run once when the application stops.
  std::function<void()> cleanup;
};

// Never fails; the result type leaves room for resources that can.
Result<DataWithCleanup> NewData(const std::shared_ptr<log::Logger>& logger);

}  // namespace ravelin::data
