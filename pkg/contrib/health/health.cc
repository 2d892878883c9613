#include "pkg/contrib/health/health.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace ravelin::health {

using ::api::health::HealthReply;
using ::api::health::HealthRequest;
using ::api::health::Status;

std::string ComponentName(const Checker& checker) {
  const char* mangled = typeid(checker).name();
  int status = 0;
  // The demangler allocates the result with malloc, so it is released with free after the copy. If
  // it fails, the mangled name is used.
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
  std::free(demangled);
  // In ravelin::data::Data the last "::" is at index 13, so 15 characters go and Data remains.
  if (size_t at = name.rfind("::"); at != std::string::npos) name.erase(0, at + 2);
  return name;
}

namespace {

std::vector<std::string> NamesOf(const std::vector<std::shared_ptr<Checker>>& checkers) {
  std::vector<std::string> names;
  names.reserve(checkers.size());
  for (const auto& c : checkers) names.push_back(ComponentName(*c));
  return names;
}

// The aggregate is DOWN until a first status is known, and while any component is DOWN.
std::shared_ptr<const HealthReply> ReplyOf(const std::map<std::string, Status>& components) {
  auto reply = std::make_shared<HealthReply>();
  Status aggregate = components.empty() ? Status::DOWN : Status::UP;
  for (const auto& [name, status] : components) {
    if (status == Status::DOWN) aggregate = Status::DOWN;
    (*reply->mutable_components())[name] = status;
  }
  reply->set_status(aggregate);
  return reply;
}

// A number for each record made, across every service of the process.
uint64_t NextRecordNumber() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

HealthService::HealthService(std::shared_ptr<log::Logger> logger,
                             std::vector<std::shared_ptr<Checker>> checkers,
                             Clock::duration interval)
    : log_(std::move(logger)),
      checkers_(std::move(checkers)),
      names_(NamesOf(checkers_)),
      interval_(interval),
      reply_(ReplyOf(components_)),
      record_number_(NextRecordNumber()),
      task_([this] { Run(); }) {}

HealthService::~HealthService() {
  {
    std::lock_guard lock(stop_mu_);
    // Set only when Stop has not come first, so an earlier Stop still gets its log lines.
    if (!stop_) quiet_ = true;
    stop_ = true;
  }
  stop_cv_.notify_all();
  task_.join();
}

void HealthService::Stop() {
  {
    std::lock_guard lock(stop_mu_);
    stop_ = true;
  }
  stop_cv_.notify_all();
}

void HealthService::Run() {
  for (;;) {
    {
      std::unique_lock lock(stop_mu_);
      if (stop_cv_.wait_for(lock, interval_, [&] { return stop_; })) {
        const bool quiet = quiet_;
        lock.unlock();
        if (!quiet) {
          log_.Debug("stop health checker");
          log_.Debug("health checker stopped");
        }
        return;
      }
    }
    // Checks get a context that never ends: a probe never cuts one short.
    CheckAll(Context::Background());
  }
}

void HealthService::CheckNow(const Context& ctx) { CheckAll(ctx); }

void HealthService::CheckAll(const Context& ctx) {
  for (size_t i = 0; i < checkers_.size(); ++i) {
    Status status;
    {
      std::unique_lock lock(mu_);
      status = checkers_[i]->Check(ctx) ? Status::UP : Status::DOWN;
      auto [at, added] = components_.try_emplace(names_[i], status);
      if (added || at->second != status) {
        at->second = status;
        reply_ = ReplyOf(components_);
        record_number_.store(NextRecordNumber(), std::memory_order_release);
      }
    }
    log_.Debugf("health check --> component: {}, status: {}", names_[i],
                ::api::health::Status_Name(status));
  }
}

Result<HealthReply> HealthService::Health(const Context&, const HealthRequest&) const {
  return *Snapshot();
}

std::shared_ptr<const HealthReply> HealthService::Snapshot() const {
  std::shared_lock lock(mu_);
  return reply_;
}

std::shared_ptr<HealthService> NewHealthService(std::shared_ptr<log::Logger> logger,
                                                std::vector<std::shared_ptr<Checker>> checkers) {
  return std::make_shared<HealthService>(std::move(logger), std::move(checkers));
}

}  // namespace ravelin::health
