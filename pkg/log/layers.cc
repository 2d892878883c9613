// The layers a logger is stacked from: binding to a request context, a prefix of pairs and
// a level filter. The logging context travels down as an argument of Log, so a prefix
// evaluates its computed values with the context of the nearest binding above it.
#include <boost/container/small_vector.hpp>
#include <utility>

#include "pkg/log/log.h"

namespace ravelin::log {
namespace {

class BoundLogger final : public Logger {
 public:
  BoundLogger(std::shared_ptr<Logger> inner, Context ctx)
      : inner_(std::move(inner)), ctx_(std::move(ctx)) {}

  void Log(Level level, std::span<const Value> keyvals, const std::source_location& caller,
           const Context*) override {
    inner_->Log(level, keyvals, caller, &ctx_);
  }
  bool EvaluatesComputed() const override { return inner_->EvaluatesComputed(); }
  bool Admit(Level level) override { return inner_->Admit(level); }
  void LogAdmitted(Level level, std::span<const Value> keyvals, const std::source_location& caller,
                   const Context*) override {
    inner_->LogAdmitted(level, keyvals, caller, &ctx_);
  }

  const std::shared_ptr<Logger>& inner() const { return inner_; }
  const Context& ctx() const { return ctx_; }

 private:
  std::shared_ptr<Logger> inner_;
  Context ctx_;
};

class PrefixLogger final : public Logger {
 public:
  PrefixLogger(std::shared_ptr<Logger> inner, std::vector<Value> prefix)
      : inner_(std::move(inner)),
        prefix_(std::move(prefix)),
        pass_computed_(inner_->EvaluatesComputed()) {}

  // The prefix is copied only for an entry the loggers below will write.
  void Log(Level level, std::span<const Value> keyvals, const std::source_location& caller,
           const Context* ctx) override {
    if (inner_->Admit(level)) LogAdmitted(level, keyvals, caller, ctx);
  }
  bool Admit(Level level) override { return inner_->Admit(level); }

  void LogAdmitted(Level level, std::span<const Value> keyvals, const std::source_location& caller,
                   const Context* ctx) override {
    // Room for the fixed fields and a few pairs of the entry's own without an allocation.
    boost::container::small_vector<Value, 20> all;
    all.reserve(prefix_.size() + keyvals.size());
    for (const Value& v : prefix_) {
      const auto* fn = pass_computed_ ? nullptr : std::get_if<Computed>(&v.storage());
      if (fn != nullptr) {
        all.push_back((*fn)(ctx, caller));
      } else {
        all.push_back(v);
      }
    }
    all.insert(all.end(), keyvals.begin(), keyvals.end());
    inner_->LogAdmitted(level, std::span<const Value>(all.data(), all.size()), caller, ctx);
  }

  bool EvaluatesComputed() const override { return pass_computed_; }
  const std::shared_ptr<Logger>& inner() const { return inner_; }
  const std::vector<Value>& prefix() const { return prefix_; }

 private:
  std::shared_ptr<Logger> inner_;
  std::vector<Value> prefix_;
  bool pass_computed_;  // the inner logger evaluates them
};

class FilterLogger final : public Logger {
 public:
  FilterLogger(std::shared_ptr<Logger> inner, Level min) : inner_(std::move(inner)), min_(min) {}

  void Log(Level level, std::span<const Value> keyvals, const std::source_location& caller,
           const Context* ctx) override {
    if (level < min_) return;
    inner_->Log(level, keyvals, caller, ctx);
  }
  bool EvaluatesComputed() const override { return inner_->EvaluatesComputed(); }
  bool Admit(Level level) override { return level >= min_ && inner_->Admit(level); }
  void LogAdmitted(Level level, std::span<const Value> keyvals, const std::source_location& caller,
                   const Context* ctx) override {
    inner_->LogAdmitted(level, keyvals, caller, ctx);
  }

  const std::shared_ptr<Logger>& inner() const { return inner_; }
  Level min() const { return min_; }

 private:
  std::shared_ptr<Logger> inner_;
  Level min_;
};

}  // namespace

std::shared_ptr<Logger> WithContext(const std::shared_ptr<Logger>& logger, const Context& ctx) {
  if (auto bound = std::dynamic_pointer_cast<BoundLogger>(logger)) {
    return std::make_shared<BoundLogger>(bound->inner(), ctx);
  }
  return std::make_shared<BoundLogger>(logger, ctx);
}

std::shared_ptr<Logger> With(const std::shared_ptr<Logger>& logger, std::vector<Value> pairs) {
  if (auto bound = std::dynamic_pointer_cast<BoundLogger>(logger)) {
    return std::make_shared<BoundLogger>(With(bound->inner(), std::move(pairs)), bound->ctx());
  }
  // The filter stays above the prefix, so that a dropped entry computes nothing.
  if (auto filter = std::dynamic_pointer_cast<FilterLogger>(logger)) {
    return NewFilter(With(filter->inner(), std::move(pairs)), filter->min());
  }
  if (auto prefixed = std::dynamic_pointer_cast<PrefixLogger>(logger)) {
    std::vector<Value> all = prefixed->prefix();
    all.insert(all.end(), std::make_move_iterator(pairs.begin()),
               std::make_move_iterator(pairs.end()));
    return std::make_shared<PrefixLogger>(prefixed->inner(), std::move(all));
  }
  return std::make_shared<PrefixLogger>(logger, std::move(pairs));
}

std::shared_ptr<Logger> NewFilter(std::shared_ptr<Logger> logger, Level min) {
  return std::make_shared<FilterLogger>(std::move(logger), min);
}

}  // namespace ravelin::log
