#pragma once
// Periodic component checks behind the "/healthz" probe.
//
// HealthService checks its components every few seconds on a task of its own and records
// each as UP or DOWN; the probe (and the in-process Health operation) answers the aggregate
// and a copy of the record. The aggregate is DOWN until the first pass has run (CheckNow runs
// one at once), and DOWN whenever a component is DOWN.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "health.pb.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/log/log.h"

namespace ravelin::health {

// A component to check. No error means up. The component's name is the name of its type,
// without namespaces: a checker of type ravelin::data::Data is listed as "Data".
class Checker {
 public:
  virtual ~Checker() = default;
  virtual Result<void> Check(const Context& ctx) = 0;
};

// The name under which `checker` is listed.
std::string ComponentName(const Checker& checker);

inline constexpr std::chrono::seconds kCheckInterval{5};

class HealthService {
 public:
  // Starts the checker task at once; its first pass runs `interval` later, and each next
  // wait starts when a pass has ended.
  HealthService(std::shared_ptr<log::Logger> logger, std::vector<std::shared_ptr<Checker>> checkers,
                Clock::duration interval = kCheckInterval);
  // Ends the checker task if nothing has, without its stop lines, and waits for it.
  ~HealthService();
  HealthService(const HealthService&) = delete;
  HealthService& operator=(const HealthService&) = delete;

  // The aggregate and a copy of the components.
  Result<::api::health::HealthReply> Health(const Context& ctx,
                                            const ::api::health::HealthRequest& req) const;
  // The same record, shared: a new one is made only when a component's status changes, so a
  // caller may keep what it derived from one until it is given another.
  std::shared_ptr<const ::api::health::HealthReply> Snapshot() const;
  // The number of the record that Snapshot gives now, never the same for two records of the
  // process: a caller that kept what it derived from one asks whether it is still the latest
  // without taking the lock or a share of the record, which every probe of every thread would
  // write to.
  uint64_t RecordNumber() const { return record_number_.load(std::memory_order_acquire); }

  // Runs a pass now, on the caller's thread, each check given `ctx`: the record is then
  // known at once rather than an interval later. The checker task's schedule is unchanged.
  void CheckNow(const Context& ctx);

  // Signals the checker task to end after the pass in progress, if any; never waits.
  void Stop();

 private:
  void Run();
  void CheckAll(const Context& ctx);

  log::Helper log_;
  const std::vector<std::shared_ptr<Checker>> checkers_;
  const std::vector<std::string> names_;
  const Clock::duration interval_;

  mutable std::shared_mutex mu_;  // guards components_ and reply_
  std::map<std::string, ::api::health::Status> components_;
  std::shared_ptr<const ::api::health::HealthReply> reply_;
  std::atomic<uint64_t> record_number_;  // reply_'s; set under mu_

  // The stop queue: one slot.
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
  bool quiet_ = false;

  std::thread task_;
};

std::shared_ptr<HealthService> NewHealthService(std::shared_ptr<log::Logger> logger,
                                                std::vector<std::shared_ptr<Checker>> checkers);

}  // namespace ravelin::health
