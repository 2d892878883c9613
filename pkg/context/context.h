#pragma once
// The request context: deadline, cancellation and typed values, passed first to every
// operation. Copies share state; a Context is cheap to copy and safe to use from many
// threads.
//
// Waiting for something outside our control (a lock, a child process, a peer) gives up
// when the context ends: use WaitUntil, or OnDone to be called back when it ends.

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "pkg/errors/error.h"

namespace ravelin {

using Clock = std::chrono::steady_clock;

namespace context_internal {
class CancelState;
struct Node;
// An OnDone callback as the state's stop source holds it.
using Registration = std::stop_callback<std::function<void()>>;
}  // namespace context_internal

// A key for typed values; a key is identified by its address, so make each one once
// (a namespace-scope constant) and share it.
template <typename T>
class ContextKey {
 public:
  explicit constexpr ContextKey(const char* name) : name_(name) {}
  const char* name() const { return name_; }

 private:
  const char* name_;
};

// "context canceled" and "context deadline exceeded": the errors of an ended context.
const Error& ErrCanceled();
const Error& ErrDeadlineExceeded();

// Unregisters an OnDone callback when destroyed. After the destructor returns the
// callback is not running and will never be called.
class DoneCallback {
 public:
  DoneCallback() = default;

 private:
  friend class Context;
  DoneCallback(std::shared_ptr<context_internal::CancelState> state,
               std::unique_ptr<context_internal::Registration> registration)
      : state_(std::move(state)), registration_(std::move(registration)) {}

  // The context's state, and with it its deadline and its links to its parents, lives as long
  // as a callback waits for it to end, even when no copy of the context is left.
  std::shared_ptr<context_internal::CancelState> state_;
  std::unique_ptr<context_internal::Registration> registration_;
};

class Context {
 public:
  // The root: never ends, holds no values.
  static Context Background();

  // True once the context has been cancelled or its deadline has passed.
  bool Done() const;
  // Why it ended: ErrCanceled() or ErrDeadlineExceeded(); nothing while it runs.
  // Done and Err only report, so they are safe to call under any lock: a passed deadline reads
  // as ended at once, while its OnDone callbacks run on the timer thread, never on the caller's.
  std::optional<Error> Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context ends or `until` comes; returns Done().
  bool WaitUntil(Clock::time_point until) const;

  // Calls `fn` once when the context ends; at once, on this thread, if it already has.
  // `fn` runs on the thread that ends the context and must not block.
  [[nodiscard]] DoneCallback OnDone(std::function<void()> fn) const;

  template <typename T>
  const T* Value(const ContextKey<T>& key) const {
    return static_cast<const T*>(FindValue(&key));
  }

 private:
  friend std::pair<Context, std::function<void()>> WithCancel(const Context&);
  friend std::pair<Context, std::function<void()>> WithDeadline(const Context&, Clock::time_point);
  friend std::pair<Context, std::function<void()>> Join(const Context&, const Context&);
  friend Context WithValueImpl(const Context&, const void*, std::shared_ptr<const void>);
  friend Context WithoutCancel(const Context&);

  // A cancellable child of every context in `parents` (one, or two for a join), ending at
  // the earliest of their deadlines and `deadline`.
  static std::pair<Context, std::function<void()>> NewChild(
      std::initializer_list<Context> parents, std::optional<Clock::time_point> deadline);

  explicit Context(std::shared_ptr<const context_internal::Node> node) : node_(std::move(node)) {}
  const void* FindValue(const void* key) const;

  std::shared_ptr<const context_internal::Node> node_;
};

using CancelFunc = std::function<void()>;

// A child that ends when the parent ends or when the returned function is called.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// A child that also ends at `deadline` (or the parent's, when that comes first).
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout);
// A context that ends when either `a` or `b` ends, with the earlier deadline; values are
// looked up in `a` first, then in `b`.
std::pair<Context, CancelFunc> Join(const Context& a, const Context& b);
// A context with `parent`'s values that ends neither with it nor at its deadline: for work
// that must be finished once the parent's work has begun it, such as putting back what a
// failed request changed. Give it a bound of its own (WithTimeout).
Context WithoutCancel(const Context& parent);

Context WithValueImpl(const Context& parent, const void* key, std::shared_ptr<const void> value);

template <typename T>
Context WithValue(const Context& parent, const ContextKey<T>& key, T value) {
  return WithValueImpl(parent, &key, std::make_shared<const T>(std::move(value)));
}

}  // namespace ravelin
