/*
 * Turns Helper calls into key/value entries and hands them to the wrapped Logger together with the
 * caller's source location. The Helper passes a null context; a logger bound by WithContext puts
 * its own in that place on the way down. Value::ToString and Join make the text of plain messages.
 * SetGlobal and Global share one process-wide slot.
 */
#include "pkg/log/log.h"

#include <cstdlib>

namespace ravelin::log {
namespace {

class BoundLogger final : public Logger {
 public:
  BoundLogger(std::shared_ptr<Logger> inner, Context ctx)
      : inner_(std::move(inner)), ctx_(std::move(ctx)) {}

  void Log(Level level, std::span<const Value> keyvals, const std::source_location& caller,
           const Context*) override {
    // The incoming context is dropped, so of two nested bindings the inner one wins. The pointer
    // refers to this object's member and is good only while this logger lives.
    inner_->Log(level, keyvals, caller, &ctx_);
  }

  const std::shared_ptr<Logger>& inner() const { return inner_; }

 private:
  std::shared_ptr<Logger> inner_;
  Context ctx_;
};

std::shared_ptr<Logger>& GlobalSlot() {
  static auto* slot = new std::shared_ptr<Logger>();
  return *slot;
}

}  // namespace

std::shared_ptr<Logger> WithContext(const std::shared_ptr<Logger>& logger, const Context& ctx) {
  // Rebinding unwraps the old binding instead of stacking on it: binding to A and then to B leaves
  // one layer, holding B.
  if (auto bound = std::dynamic_pointer_cast<BoundLogger>(logger)) {
    return std::make_shared<BoundLogger>(bound->inner(), ctx);
  }
  return std::make_shared<BoundLogger>(logger, ctx);
}

std::string Value::ToString() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, Error>) {
          return v.Text();
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t> ||
                             std::is_same_v<T, double>) {
          return fmt::format("{}", v);
        } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
          // Fractional seconds: 1500 ms prints as "1.5s".
          return fmt::format("{}s", std::chrono::duration<double>(v).count());
        } else {
          return std::string();
        }
      },
      v_);
}

void Helper::Write(Level level, std::string msg, const std::source_location& where) const {
  // The array lives only until Log returns, so a logger that keeps the pairs for later must copy
  // them.
  const Value keyvals[] = {Value("msg"), Value(std::move(msg))};
  logger_->Log(level, keyvals, where, nullptr);
}

void Helper::Pairs(Level level, const At& first_key, std::vector<Value> rest) const {
  std::vector<Value> keyvals;
  keyvals.reserve(rest.size() + 1);
  keyvals.emplace_back(first_key.first);
  for (auto& v : rest) keyvals.push_back(std::move(v));
  logger_->Log(level, keyvals, first_key.where, nullptr);
}

std::string Helper::Join(std::string_view first, std::vector<Value> rest) {
  // A blank goes only between two neighbours that are both not text.
  std::string out(first);
  // Starts true because `first` is text, which keeps a blank from following it: "n=" with 1, 2,
  // "x", 3 gives "n=1 2x3".
  bool prev_text = true;
  for (const Value& v : rest) {
    bool is_text = std::holds_alternative<std::string>(v.storage());
    if (!prev_text && !is_text) out += ' ';
    out += v.ToString();
    prev_text = is_text;
  }
  return out;
}

void Helper::Exit() { std::exit(1); }

void SetGlobal(std::shared_ptr<Logger> logger) { GlobalSlot() = std::move(logger); }

const std::shared_ptr<Logger>& Global() { return GlobalSlot(); }

}  // namespace ravelin::log
