#pragma once
// Loggers. A Logger takes one entry (a level and key/value pairs) at a time; layers wrap
// one another (field prefix, level filter, sink adapter, base logger). Components log
// through a Helper, the component logger, which captures the caller's source location and
// can be bound to a request context.

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace ravelin::log {

enum class Level { kDebug = 0, kInfo, kWarn, kError, kFatal };

// "debug", "info", "warn", "error", "fatal".
std::string_view LevelName(Level level);

class Value;
// A value computed when an entry is written, from the logger's bound context (or none).
using Computed = std::function<Value(const Context* ctx, const std::source_location& caller)>;

// One value of a pair: text, integers, floating point, boolean, error (written as its
// text), duration, wall-clock time, or a computed value.
class Value {
 public:
  using Storage =
      std::variant<std::string, int64_t, uint64_t, double, bool, Error, std::chrono::nanoseconds,
                   std::chrono::system_clock::time_point, Computed>;

  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(bool v) : v_(v) {}
  template <typename T>
  requires(std::is_integral_v<T>&& std::is_signed_v<T> && !std::is_same_v<T, bool>) Value(T v)
      : v_(static_cast<int64_t>(v)) {}
  template <typename T>
  requires(std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool>) Value(T v)
      : v_(static_cast<uint64_t>(v)) {}
  Value(double v) : v_(v) {}
  Value(Error v) : v_(std::move(v)) {}
  template <typename Rep, typename Period>
  Value(std::chrono::duration<Rep, Period> v)
      : v_(std::chrono::duration_cast<std::chrono::nanoseconds>(v)) {}
  Value(std::chrono::system_clock::time_point v) : v_(v) {}
  Value(Computed v) : v_(std::move(v)) {}

  const Storage& storage() const { return v_; }
  // The plain printed form (what the console form shows for a text, a number's digits, an
  // error's text); computed values print as empty.
  std::string ToString() const;

 private:
  Storage v_;
};

class Logger {
 public:
  virtual ~Logger() = default;
  // Writes one entry: `keyvals` alternates keys and values (an odd count is the sink's to
  // report). `caller` is where the logging statement stands; `ctx` is the request context
  // the logger is bound to, or null. Never fails.
  virtual void Log(Level level, std::span<const Value> keyvals, const std::source_location& caller,
                   const Context* ctx) = 0;
  // Whether this logger evaluates the computed values it is given itself, with the `ctx` and
  // `caller` of Log: a prefix above it then passes its computed values on as they are, so that
  // an entry this logger drops (a sampler's verdict) computes none of them.
  virtual bool EvaluatesComputed() const { return false; }
  // Asks first: whether an entry at `level` is to be written, counted as one entry where a
  // sampler answers. A layer that copies or computes before passing an entry on asks, and
  // then hands the admitted entry to LogAdmitted, which does not ask again. A logger that
  // drops nothing keeps both defaults.
  virtual bool Admit(Level) { return true; }
  virtual void LogAdmitted(Level level, std::span<const Value> keyvals,
                           const std::source_location& caller, const Context* ctx) {
    Log(level, keyvals, caller, ctx);
  }
};

// A copy of `logger` bound to `ctx`: every entry reaches the layers below with that
// context, so computed values of a prefix are evaluated with it. Binding a bound logger
// replaces its context.
std::shared_ptr<Logger> WithContext(const std::shared_ptr<Logger>& logger, const Context& ctx);

// A logger that puts `pairs` before each entry's own pairs; computed values among them are
// evaluated per entry with the logging context. On a logger that already has a prefix the
// new pairs follow the old ones in that one prefix, and a bound logger stays bound, a filter
// stays above the prefix.
std::shared_ptr<Logger> With(const std::shared_ptr<Logger>& logger, std::vector<Value> pairs);

// A logger that drops every entry below `min` and passes the rest on unchanged.
std::shared_ptr<Logger> NewFilter(std::shared_ptr<Logger> logger, Level min);

// A format string together with the location of the statement that uses it.
template <typename... Args>
struct FormatAt {
  template <typename S>
  requires std::is_convertible_v<const S&, std::string_view>
  consteval FormatAt(const S& s, std::source_location loc = std::source_location::current())
      : fmt(s), where(loc) {}
  fmt::format_string<Args...> fmt;
  std::source_location where;
};

// A text together with the location of the statement that uses it (plain and pairwise forms).
struct At {
  template <typename S>
  requires std::is_convertible_v<const S&, std::string_view> At(
      const S& s, std::source_location loc = std::source_location::current())
      : first(s), where(loc) {}
  std::string_view first;
  std::source_location where;
};

// The component logger. Messages go under the key "msg".
class Helper {
 public:
  explicit Helper(std::shared_ptr<Logger> logger) : logger_(std::move(logger)) {}

  // A helper whose logger is bound to the request context.
  Helper WithContext(const Context& ctx) const { return Helper(log::WithContext(logger_, ctx)); }
  const std::shared_ptr<Logger>& logger() const { return logger_; }

  // Formatted forms, fmt syntax: Infof("Creating IPVS cluster: VIP={}", vip). The message is
  // made only for an entry the logger admits (a production sampler drops most of a busy
  // route's lines); a fatal line is always written.
  template <typename... Args>
  void Debugf(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) const {
    if (logger_->Admit(Level::kDebug)) {
      WriteAdmitted(Level::kDebug, fmt::format(f.fmt, std::forward<Args>(args)...), f.where);
    }
  }
  template <typename... Args>
  void Infof(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) const {
    if (logger_->Admit(Level::kInfo)) {
      WriteAdmitted(Level::kInfo, fmt::format(f.fmt, std::forward<Args>(args)...), f.where);
    }
  }
  template <typename... Args>
  void Warnf(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) const {
    if (logger_->Admit(Level::kWarn)) {
      WriteAdmitted(Level::kWarn, fmt::format(f.fmt, std::forward<Args>(args)...), f.where);
    }
  }
  template <typename... Args>
  void Errorf(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) const {
    if (logger_->Admit(Level::kError)) {
      WriteAdmitted(Level::kError, fmt::format(f.fmt, std::forward<Args>(args)...), f.where);
    }
  }
  template <typename... Args>
  [[noreturn]] void Fatalf(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) const {
    Write(Level::kFatal, fmt::format(f.fmt, std::forward<Args>(args)...), f.where);
    Exit();
  }

  // Plain forms: the arguments printed one after another, with a blank between two
  // neighbours that are both not text. The first argument is a text. Fatal ends the
  // process with status 1 once its line is written.
  template <typename... Args>
  void Debug(At first, Args&&... rest) const {
    if (logger_->Admit(Level::kDebug)) {
      WriteAdmitted(Level::kDebug, Join(first.first, {Value(std::forward<Args>(rest))...}),
                    first.where);
    }
  }
  template <typename... Args>
  void Info(At first, Args&&... rest) const {
    if (logger_->Admit(Level::kInfo)) {
      WriteAdmitted(Level::kInfo, Join(first.first, {Value(std::forward<Args>(rest))...}),
                    first.where);
    }
  }
  template <typename... Args>
  void Warn(At first, Args&&... rest) const {
    if (logger_->Admit(Level::kWarn)) {
      WriteAdmitted(Level::kWarn, Join(first.first, {Value(std::forward<Args>(rest))...}),
                    first.where);
    }
  }
  template <typename... Args>
  void Error(At first, Args&&... rest) const {
    if (logger_->Admit(Level::kError)) {
      WriteAdmitted(Level::kError, Join(first.first, {Value(std::forward<Args>(rest))...}),
                    first.where);
    }
  }
  template <typename... Args>
  [[noreturn]] void Fatal(At first, Args&&... rest) const {
    Write(Level::kFatal, Join(first.first, {Value(std::forward<Args>(rest))...}), first.where);
    Exit();
  }

  // Pairwise forms: the pairs as given (key, value, key, value, ...).
  template <typename... Args>
  void Infow(At key, Args&&... rest) const {
    Pairs(Level::kInfo, key.where, {Value(key.first), Value(std::forward<Args>(rest))...});
  }
  template <typename... Args>
  void Debugw(At key, Args&&... rest) const {
    Pairs(Level::kDebug, key.where, {Value(key.first), Value(std::forward<Args>(rest))...});
  }
  template <typename... Args>
  void Warnw(At key, Args&&... rest) const {
    Pairs(Level::kWarn, key.where, {Value(key.first), Value(std::forward<Args>(rest))...});
  }
  template <typename... Args>
  void Errorw(At key, Args&&... rest) const {
    Pairs(Level::kError, key.where, {Value(key.first), Value(std::forward<Args>(rest))...});
  }
  template <typename... Args>
  [[noreturn]] void Fatalw(At key, Args&&... rest) const {
    Pairs(Level::kFatal, key.where, {Value(key.first), Value(std::forward<Args>(rest))...});
    Exit();
  }

 private:
  void Write(Level level, std::string msg, const std::source_location& where) const;
  void WriteAdmitted(Level level, std::string msg, const std::source_location& where) const;
  void Pairs(Level level, const std::source_location& where, std::vector<Value> keyvals) const;
  static std::string Join(std::string_view first, std::vector<Value> rest);
  [[noreturn]] static void Exit();

  std::shared_ptr<Logger> logger_;
};

// The process-wide logger slot. Start-up sets it, and the application runner sets it again
// while other threads may already log through it; each read takes the logger current at that
// moment and keeps it alive for as long as the caller holds it (a thread also keeps the logger
// it read last, until it reads again). Until it is set it holds a plain logger that writes
// "level key=value ..." lines to standard error, so that nothing logged before start-up is
// lost.
void SetGlobal(std::shared_ptr<Logger> logger);
std::shared_ptr<Logger> Global();

}  // namespace ravelin::log
