/*
 * Turns the flat key and value lists of the logger layers into fields and hands them to one shared
 * base logger. Log turns away lists that do not pair up, asks the sampler, then builds the entry
 * in LogAdmitted; a caller with work of its own calls Admit first and LogAdmitted after. Fields
 * hold only views and pointers, so what they refer to has to live until WriteAdmitted returns.
 * NewDefaultLogger picks the settings from the environment, adjusts them and puts the adapter in
 * front.
 */
#include "pkg/contrib/logging/default_logger.h"

#include <boost/container/small_vector.hpp>
#include <cstdlib>
#include <string_view>

namespace ravelin::logging {
namespace {

class SinkAdapter final : public log::Logger {
 public:
  explicit SinkAdapter(std::shared_ptr<BaseLogger> base) : base_(std::move(base)) {}

  void Log(log::Level level, std::span<const log::Value> keyvals,
           const std::source_location& caller, const Context* ctx) override {
    // Comes before Admit because Write samples the warning under its own level: the other way
    // round, one bad entry would count twice.
    if (Unpaired(keyvals, caller, ctx)) return;
    if (Admit(level)) LogAdmitted(level, keyvals, caller, ctx);
  }

  // Sampled by level alone (the message is one of the pairs), before anything is computed.
  bool Admit(log::Level level) override { return base_->Admit(level, std::string_view()); }

  void LogAdmitted(log::Level level, std::span<const log::Value> keyvals,
                   const std::source_location& caller, const Context* ctx) override {
    // Repeated for callers that come here straight from Admit: with three items n would be 1 and
    // the third would be lost without a word.
    if (Unpaired(keyvals, caller, ctx)) return;
    size_t n = keyvals.size() / 2;
    boost::container::small_vector<Field, 16> fields(n);
    std::vector<std::string> keys;
    std::vector<log::Value> computed;
    for (size_t i = 0; i < n; ++i) {
      const log::Value& key = keyvals[2 * i];
      if (const auto* text = std::get_if<std::string>(&key.storage())) {
        fields[i].key = *text;
      } else {
        fields[i].key = Keep(keys, n, key.ToString());
      }
      fields[i].value = &Evaluate(keyvals[2 * i + 1], caller, ctx, computed, n);
    }
    base_->WriteAdmitted(level, std::string_view(),
                         std::span<const Field>(fields.data(), fields.size()), caller);
  }

  bool EvaluatesComputed() const override { return true; }

 private:
  // An entry whose pairs do not pair up is replaced by a warning that lists them.
  bool Unpaired(std::span<const log::Value> keyvals, const std::source_location& caller,
                const Context* ctx) {
    // Zero is even, so the empty list needs its own test.
    if (!keyvals.empty() && keyvals.size() % 2 == 0) return false;
    base_->Write(log::Level::kWarn, UnpairedMessage(keyvals, caller, ctx), {}, caller);
    return true;
  }

  // Stores `v` in `store`, which never holds more than `most` items and is reserved for them
  // when first used, so that what points into it stays valid. Most entries need no store.
  template <typename T>
  static const T& Keep(std::vector<T>& store, size_t most, T v) {
    // Growing would move the items, and with them the characters of short strings that a
    // string_view in the fields points at.
    if (store.capacity() < most) store.reserve(most);
    return store.emplace_back(std::move(v));
  }

  static const log::Value& Evaluate(const log::Value& v, const std::source_location& caller,
                                    const Context* ctx, std::vector<log::Value>& store,
                                    size_t most) {
    const auto* fn = std::get_if<log::Computed>(&v.storage());
    // Both arms are lvalues, so this refers to the caller's value or to the stored result, never
    // to a temporary.
    return fn == nullptr ? v : Keep(store, most, (*fn)(ctx, caller));
  }

  static std::string UnpairedMessage(std::span<const log::Value> keyvals,
                                     const std::source_location& caller, const Context* ctx) {
    std::string msg = "Keyvalues must appear in pairs: [";
    for (size_t i = 0; i < keyvals.size(); ++i) {
      if (i > 0) msg += ' ';
      const auto* fn = std::get_if<log::Computed>(&keyvals[i].storage());
      msg += fn == nullptr ? keyvals[i].ToString() : (*fn)(ctx, caller).ToString();
    }
    msg += ']';
    return msg;
  }

  std::shared_ptr<BaseLogger> base_;
};

bool Development() {
  const char* env = std::getenv("APP_ENV");
  return env == nullptr || std::string_view(env).empty() || std::string_view(env) == "dev";
}

}  // namespace

std::shared_ptr<log::Logger> NewDefaultLogger(const std::vector<Adjustment>& adjustments) {
  Settings settings = Development() ? DevelopmentSettings() : ProductionSettings();
  // Adjustments have to run first: BaseLogger builds its sampler from the settings in its
  // constructor.
  for (const Adjustment& adjust : adjustments) adjust(settings);
  return NewSinkAdapter(std::make_shared<BaseLogger>(std::move(settings)));
}

std::shared_ptr<log::Logger> NewSinkAdapter(std::shared_ptr<BaseLogger> base) {
  return std::make_shared<SinkAdapter>(std::move(base));
}

}  // namespace ravelin::logging
