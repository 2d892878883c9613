#include "pkg/context/context.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace ravelin {
namespace context_internal {

class CancelState;

// Fires the deadlines of contexts that have callbacks to run: one thread, started on first
// use, holding the pending deadlines in time order. Deliberately never destroyed, so that
// contexts ending during exit are safe. A state's timer entry is guarded by the timer's lock.
class Timer {
 public:
  using Entries = std::multimap<Clock::time_point, std::weak_ptr<CancelState>>;

  static Timer& Get() {
    static Timer* timer = new Timer();
    return *timer;
  }

  void Arm(const std::shared_ptr<CancelState>& state);
  void Disarm(CancelState* state);

 private:
  void Loop();

  std::mutex mu_;
  std::condition_variable cv_;
  Entries entries_;
  // When the loop wakes next by itself: the due time it waits for, or never. Only a deadline
  // earlier than that needs to wake it, so requests that each arm a deadline of the same
  // length, later every time, cost the loop no wake-up of its own.
  Clock::time_point wake_at_ = Clock::time_point::max();
  bool thread_started_ = false;
};

// The parents that a state ends with: a child has one, a join two.
using Parents = std::array<std::shared_ptr<CancelState>, 2>;

class CancelState : public std::enable_shared_from_this<CancelState> {
 public:
  // `timed`: the deadline is this state's own to fire, not one a parent's timer ends it by.
  CancelState(std::optional<Clock::time_point> deadline, bool timed, Parents parents = {})
      : deadline_(deadline), timed_(timed && deadline.has_value()), parents_(std::move(parents)) {}

  std::optional<Clock::time_point> deadline() const { return deadline_; }

  // Done and Err only report: a passed deadline is ended by the timer thread, so that no
  // callback runs on a thread that merely asks (it may hold a lock the callback needs). A
  // state that nothing waits for is not linked to its parents (see Link): both read the
  // parents' ends instead (see Settled).
  bool Done() {
    return ended_.load(std::memory_order_acquire) || Expired() || Settled().has_value();
  }

  std::optional<Error> Err() {
    if (std::optional<End> end = Settled()) return std::move(end->err);
    if (Expired()) return ErrDeadlineExceeded();
    return std::nullopt;
  }

  bool Ended() { return ended_.load(std::memory_order_acquire); }

  bool WaitUntil(Clock::time_point until) {
    Link();  // a waiter must be woken when a parent ends
    if (deadline_ && *deadline_ < until) until = *deadline_;
    {
      std::unique_lock lock(mu_);
      cv_.wait_until(lock, until, [&] { return err_.has_value(); });
    }
    return Done();
  }

  // Returns null when the state has ended already; fn is then left to the caller to run.
  std::unique_ptr<Registration> Add(std::function<void()>& fn) {
    Link();  // a callback must run when a parent ends
    std::stop_token token;
    bool arm = false;
    {
      std::lock_guard lock(mu_);
      if (err_.has_value() || Expired()) return nullptr;
      // Made with the first callback, so that a context no one waits for allocates nothing.
      if (!source_.stop_possible()) source_ = std::stop_source();
      token = source_.get_token();
      arm = timed_ && !armed_;
      armed_ = armed_ || timed_;
    }
    // Registered outside the lock: once a Cancel has asked the stop source to stop, it runs fn
    // at once, here, and fn may take the lock to ask how the state ended.
    auto registration = std::make_unique<Registration>(std::move(token), std::move(fn));
    // Only a callback needs the deadline fired: Done, Err and WaitUntil read the clock
    // themselves, so most contexts (a request's) never touch the timer. Armed outside the
    // lock, which the timer takes after its own; a Cancel in between leaves it unarmed.
    if (arm) Timer::Get().Arm(shared_from_this());
    return registration;
  }

  void Cancel(const Error& err) {
    std::vector<std::unique_ptr<Registration>> links;  // dropped once the callbacks have run
    bool armed = false;
    // A parent's end, once there, is this state's reason, as a link would have made it.
    const std::optional<End> inherited = Settled();
    {
      std::lock_guard lock(mu_);
      if (err_.has_value()) return;
      armed = armed_;
      if (inherited) {
        err_ = inherited->err;
        ended_at_ = inherited->at;
      } else {
        // Once the deadline has passed, Err may have reported it already; that reason stays.
        ended_at_ = Clock::now();
        err_ = Expired(ended_at_) ? ErrDeadlineExceeded() : err;
      }
      ended_.store(true, std::memory_order_release);
      links.swap(parent_links_);
    }
    cv_.notify_all();
    if (armed) Timer::Get().Disarm(this);
    // source_ is only ever set under mu_ before err_ is, so it stays as it is now.
    source_.request_stop();
  }

 private:
  friend class Timer;

  // Whether the deadline has passed by `at`.
  bool Expired(Clock::time_point at = Clock::now()) const { return deadline_ && at >= *deadline_; }

  struct End {
    Error err;
    Clock::time_point at;
  };

  // How this state has ended, if it has: its own end, else the earliest end of its parents,
  // with the reason a link would have given it then (its own deadline, if that had passed
  // before). Either never changes once there.
  std::optional<End> Settled() {
    if (ended_.load(std::memory_order_acquire)) {
      std::lock_guard lock(mu_);
      return End{*err_, ended_at_};
    }
    std::optional<End> first;
    for (const auto& p : parents_) {
      if (!p) continue;
      std::optional<End> end = p->Settled();
      if (end && (!first || end->at < first->at)) first = std::move(end);
    }
    if (first && Expired(first->at)) first->err = ErrDeadlineExceeded();
    return first;
  }

  // Makes this state end when a parent ends, with the parent's error, once something waits
  // for it to end: a callback or a waiter. Until then Done and Err read the parents, so a
  // context that nothing waits for (a request's, most often) costs its parents nothing: no
  // callback on them, no turn of their locks.
  void Link() {
    {
      std::lock_guard lock(mu_);
      if (linked_) return;
      linked_ = true;
    }
    for (const auto& p : parents_) {
      if (p) LinkTo(p);
    }
  }

  void LinkTo(const std::shared_ptr<CancelState>& parent) {
    std::weak_ptr<CancelState> weak = weak_from_this();
    CancelState* p = parent.get();  // alive while it runs its own callbacks
    std::function<void()> fn = [weak, p] {
      if (auto c = weak.lock()) c->Cancel(*p->Err());
    };
    std::unique_ptr<Registration> link = parent->Add(fn);
    if (!link) {
      fn();
      return;
    }
    std::lock_guard lock(mu_);
    parent_links_.push_back(std::move(link));
  }

  const std::optional<Clock::time_point> deadline_;
  const bool timed_;
  const Parents parents_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Error> err_;
  Clock::time_point ended_at_;       // when err_ was set, or when the parent it came from ended
  std::atomic<bool> ended_ = false;  // err_ is set; written under mu_
  bool linked_ = false;              // to the parents, by Link
  bool armed_ = false;               // handed to the timer (timed_ states, on their first callback)
  std::stop_source source_{std::nostopstate};  // runs the callbacks; made by the first Add
  // A parent's callback only reaches this state through a weak pointer, and dropping a link
  // waits for nothing but that callback, should it be running: it then finds this state ended
  // and returns, so two contexts joined to the same parents and ended from two threads never
  // wait for each other.
  std::vector<std::unique_ptr<Registration>> parent_links_;
  std::optional<Timer::Entries::iterator> timer_entry_;  // guarded by the timer's lock
};

void Timer::Arm(const std::shared_ptr<CancelState>& state) {
  std::lock_guard lock(mu_);
  if (state->Ended()) return;
  if (!thread_started_) {
    try {
      std::thread([this] { Loop(); }).detach();
      thread_started_ = true;
    } catch (const std::system_error&) {
      // No thread to spare: Err still reports a passed deadline, and the next deadline armed
      // tries again; the thread fires the ones queued meanwhile once it runs.
    }
  }
  auto it = entries_.emplace(*state->deadline(), state);
  state->timer_entry_ = it;
  if (it->first < wake_at_) {
    wake_at_ = it->first;
    cv_.notify_one();
  }
}

void Timer::Disarm(CancelState* state) {
  std::lock_guard lock(mu_);
  if (state->timer_entry_) {
    entries_.erase(*state->timer_entry_);
    state->timer_entry_.reset();
  }
}

void Timer::Loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (entries_.empty()) {
      wake_at_ = Clock::time_point::max();
      cv_.wait(lock);
      continue;
    }
    auto first = entries_.begin();
    // By value: Disarm may erase the entry, and its key with it, while we wait.
    const Clock::time_point due = first->first;
    if (Clock::now() < due) {
      wake_at_ = due;
      cv_.wait_until(lock, due);
      continue;
    }
    std::shared_ptr<CancelState> state = first->second.lock();
    entries_.erase(first);
    if (!state) continue;
    state->timer_entry_.reset();
    lock.unlock();
    state->Cancel(ErrDeadlineExceeded());
    state.reset();
    lock.lock();
  }
}

struct Node {
  std::shared_ptr<CancelState> cancel;  // null: can never end
  const void* key = nullptr;
  std::shared_ptr<const void> value;
  // Where values are looked up next: the parent, then (a join's) the second parent.
  std::shared_ptr<const Node> parent;
  std::shared_ptr<const Node> second;
};

}  // namespace context_internal

using context_internal::CancelState;
using context_internal::Node;
using context_internal::Parents;

const Error& ErrCanceled() {
  static const Error* err = new Error(Error::Sentinel("context canceled"));
  return *err;
}

const Error& ErrDeadlineExceeded() {
  static const Error* err = new Error(Error::Sentinel("context deadline exceeded"));
  return *err;
}

Context Context::Background() {
  static const auto* root = new std::shared_ptr<const Node>(std::make_shared<const Node>());
  return Context(*root);
}

bool Context::Done() const { return node_->cancel && node_->cancel->Done(); }

std::optional<Error> Context::Err() const {
  if (!node_->cancel) return std::nullopt;
  return node_->cancel->Err();
}

std::optional<Clock::time_point> Context::Deadline() const {
  if (!node_->cancel) return std::nullopt;
  return node_->cancel->deadline();
}

bool Context::WaitUntil(Clock::time_point until) const {
  if (!node_->cancel) {
    std::this_thread::sleep_until(until);
    return false;
  }
  return node_->cancel->WaitUntil(until);
}

DoneCallback Context::OnDone(std::function<void()> fn) const {
  if (!node_->cancel) return DoneCallback();
  auto registration = node_->cancel->Add(fn);  // takes fn only when it registers it
  if (!registration) {
    fn();
    return DoneCallback();
  }
  return DoneCallback(node_->cancel, std::move(registration));
}

namespace {

// Depth first: a node's own value before its parents', everything behind the first parent
// before the second. Walks single-parent chains without recursion.
const void* FindIn(const Node* n, const void* key) {
  while (n != nullptr) {
    if (n->key == key) return n->value.get();
    if (n->second) {
      if (const void* v = FindIn(n->parent.get(), key)) return v;
      return FindIn(n->second.get(), key);
    }
    n = n->parent.get();
  }
  return nullptr;
}

}  // namespace

const void* Context::FindValue(const void* key) const { return FindIn(node_.get(), key); }

namespace {

std::optional<Clock::time_point> Earlier(std::optional<Clock::time_point> a,
                                         std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

std::pair<Context, CancelFunc> Context::NewChild(std::initializer_list<Context> parents,
                                                 std::optional<Clock::time_point> deadline) {
  std::optional<Clock::time_point> inherited;
  for (const Context& p : parents) inherited = Earlier(inherited, p.Deadline());
  deadline = Earlier(deadline, inherited);

  Parents cancels;
  auto node = std::make_shared<Node>();
  size_t i = 0;
  for (const Context& p : parents) {
    (i == 0 ? node->parent : node->second) = p.node_;
    if (p.node_->cancel) cancels[i] = p.node_->cancel;
    ++i;
  }
  // A deadline inherited from a parent fires through the parent's own timer.
  auto state = std::make_shared<CancelState>(deadline, deadline != inherited, std::move(cancels));
  node->cancel = state;
  std::weak_ptr<CancelState> weak = state;
  CancelFunc cancel = [weak] {
    if (auto s = weak.lock()) s->Cancel(ErrCanceled());
  };
  return {Context(std::move(node)), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  return Context::NewChild({parent}, std::nullopt);
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
  return Context::NewChild({parent}, deadline);
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

std::pair<Context, CancelFunc> Join(const Context& a, const Context& b) {
  return Context::NewChild({a, b}, std::nullopt);
}

Context WithValueImpl(const Context& parent, const void* key, std::shared_ptr<const void> value) {
  auto node = std::make_shared<Node>();
  node->cancel = parent.node_->cancel;
  node->key = key;
  node->value = std::move(value);
  node->parent = parent.node_;
  return Context(std::move(node));
}

Context WithoutCancel(const Context& parent) {
  auto node = std::make_shared<Node>();
  node->parent = parent.node_;  // values only: no cancel state, so nothing of the parent's ends it
  return Context(std::move(node));
}

}  // namespace ravelin
