#include "pkg/app/app.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "pkg/app/service_manager.h"
#include "pkg/fsys/errno_text.h"

namespace ravelin::app {
namespace {

const ContextKey<log::Identity> kIdentityKey("app.identity");

// The stop signals wake the signal task through a pipe: the handler only writes the signal's
// number into it, which is safe in a handler, and never blocks (the pipe is non-blocking; a
// full pipe already holds a signal to act on). The pipe lives for the rest of the process.
// Outside a run's signal handling the handler drops what it gets: a signal then starts
// nothing, and none is left over for a later run.
int g_signal_pipe[2] = {-1, -1};
std::atomic<bool> g_armed{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnStopSignal(int sig) {
  if (!g_armed.load()) return;
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  (void)!::write(g_signal_pipe[1], &b, 1);
  errno = saved;
}

// Empties the pipe of what an earlier run left unread.
void DrainSignals() {
  unsigned char buf[64];
  while (::read(g_signal_pipe[0], buf, sizeof(buf)) > 0) {
  }
}

// Routes `signals` to the pipe from now on, dropping what an earlier run left in it.
Result<void> ArmStopSignals(const std::vector<int>& signals) {
  static std::once_flag once;
  static std::optional<Error> pipe_error;
  std::call_once(once, [] {
    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      pipe_error = Error("signal pipe: " + fsys::ErrnoText(errno));
    }
  });
  if (pipe_error) return Fail(*pipe_error);
  DrainSignals();
  g_armed = true;
  for (int sig : signals) {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (::sigaction(sig, &sa, nullptr) != 0) {
      return Fail("sigaction: " + fsys::ErrnoText(errno));
    }
  }
  return {};
}

// Waits until a stop signal arrives (true) or `wake` becomes readable (false).
bool WaitForSignal(int wake) {
  pollfd fds[2] = {{g_signal_pipe[0], POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (fds[1].revents != 0) return false;
    unsigned char b;
    if (::read(g_signal_pipe[0], &b, 1) == 1) return true;
  }
}

// The first error of a group of tasks; the first one recorded also cancels the run.
class Group {
 public:
  explicit Group(CancelFunc cancel) : cancel_(std::move(cancel)) {}
  void Record(const Result<void>& r) {
    if (r) return;
    std::lock_guard lock(mu_);
    if (!first_) {
      first_ = r.error();
      cancel_();
    }
  }
  std::optional<Error> First() {
    std::lock_guard lock(mu_);
    return first_;
  }

 private:
  CancelFunc cancel_;
  std::mutex mu_;
  std::optional<Error> first_;
};

}  // namespace

const log::Identity* IdentityFromContext(const Context& ctx) { return ctx.Value(kIdentityKey); }

App::App(Options opts) : opts_(std::move(opts)), root_(Context::Background()), ctx_(root_) {
  if (opts_.logger) log::SetGlobal(opts_.logger);
  std::tie(ctx_, cancel_) = WithCancel(root_);
}

Result<void> App::Stop() {
  cancel_();
  return {};
}

Result<void> App::Run() {
  std::vector<std::string> endpoints;
  for (const auto& s : opts_.servers) {
    if (auto* e = dynamic_cast<transport::Endpointer*>(s.get())) {
      auto url = e->Endpoint();
      if (!url) return Fail(url.error());
      endpoints.push_back(std::move(*url));
    }
  }

  auto [run_ctx, cancel_run] = WithCancel(WithValue(ctx_, kIdentityKey, opts_.identity));
  Group group(cancel_run);
  const Context start_ctx = WithValue(root_, kIdentityKey, opts_.identity);
  std::vector<std::thread> tasks;

  std::mutex began_mu;
  std::condition_variable began_cv;
  size_t began = 0;
  for (const auto& s : opts_.servers) {
    tasks.emplace_back([&, s, run_ctx = run_ctx] {
      (void)run_ctx.WaitUntil(Clock::time_point::max());
      auto [stop_ctx, cancel_stop] = WithTimeout(root_, opts_.stop_timeout);
      group.Record(s->Stop(stop_ctx));
      cancel_stop();
    });
    tasks.emplace_back([&, s] {
      {
        std::lock_guard lock(began_mu);
        ++began;
      }
      began_cv.notify_all();
      group.Record(s->Start(start_ctx));
    });
  }
  {
    std::unique_lock lock(began_mu);
    began_cv.wait(lock, [&] { return began == opts_.servers.size(); });
  }

  // The signal task, woken by a signal or by the end of the run.
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    group.Record(Fail("wake pipe: " + fsys::ErrnoText(errno)));
  } else if (auto installed = ArmStopSignals(opts_.signals); !installed) {
    group.Record(installed);
    ::close(wake[0]);
    ::close(wake[1]);
  } else {
    DoneCallback on_end = run_ctx.OnDone([w = wake[1]] { (void)!::write(w, "", 1); });
    std::thread signal_task([&, r = wake[0]] {
      if (WaitForSignal(r)) {
        NotifyStopping();
        group.Record(Stop());
      }
    });
    // The sockets listen since Endpoint, and every server's start has begun: a connection
    // from now on is served.
    if (!run_ctx.Done()) NotifyReady(endpoints);
    (void)run_ctx.WaitUntil(Clock::time_point::max());
    signal_task.join();
    g_armed = false;
    on_end = DoneCallback();
    ::close(wake[0]);
    ::close(wake[1]);
  }

  for (std::thread& t : tasks) t.join();
  cancel_run();
  std::optional<Error> first = group.First();
  if (!first || first->Is(ErrCanceled())) return {};
  return Fail(*first);
}

}  // namespace ravelin::app
