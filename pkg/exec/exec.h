#pragma once
// Running outside programs: the PATH search, a run bound to a request context whose
// standard output and standard error are captured together, and a program started to run
// alongside its caller.
//
// A run never involves a shell: the arguments reach the program as given. The program
// starts in a process group of its own, with an empty signal mask and every signal at its
// default action, reads an empty standard input and inherits no descriptor beyond 0, 1 and
// 2. When the context of CombinedOutput ends while it runs, the whole group is killed with
// SIGKILL; the run returns once the program itself has been reaped, even if a descendant
// that left the group still holds the output open.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/fsys/unique_fd.h"

namespace ravelin::exec {

// What one run gives back: the combined output, in the order the program wrote it, and the
// error, which is empty when the program exited with status 0. The error reads
// "exit status N", "signal: killed" (and the like), the context's error when the context
// had ended before the start (the program then never runs), or the start failure.
struct Output {
  std::string combined;
  std::optional<Error> error;
};

// Searches the directories of `path_list` (colon-separated, an empty entry meaning the
// working directory) for an executable regular file called `name`; the first one wins. A
// name holding a slash is checked as it is. Failures read
// `exec: "name": executable file not found in $PATH`, and, when the first match was
// reached through an empty or relative entry,
// `exec: "name": cannot run executable found relative to current directory`.
Result<std::string> LookPath(std::string_view name, std::string_view path_list);

// Runs `path` with `args` (argv[0] is `path`), bound to `ctx`, and waits for it.
Output CombinedOutput(const Context& ctx, const std::string& path,
                      const std::vector<std::string>& args);

// How a program ended: its exit status, or the signal that ended it.
struct ExitState {
  int code = -1;   // the exit status; -1 when a signal ended the program
  int signal = 0;  // the signal that ended it; 0 when it exited
  bool core_dumped = false;
  // None for exit status 0; otherwise "exit status N", "signal: terminated" and the like, the
  // texts of Output's error.
  std::optional<Error> Err() const;
};

struct StartOptions {
  // The program's whole environment, as "NAME=value" entries; none: this process's.
  std::optional<std::vector<std::string>> env;
  // The program's working directory; empty: this process's. A relative `path` is taken
  // from there.
  std::string dir;
};

// A program started by Start. ReadLine, Signal and Wait may run on different threads at
// once; each of them on one thread at a time. Dropping a handle whose program has not been
// reaped kills the program and its group with SIGKILL and reaps it, so none is left behind.
class Process {
 public:
  Process(Process&& other) noexcept;
  Process& operator=(Process&&) = delete;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t Pid() const { return pid_; }

  // The next line of the combined output, without its line feed; the last line as it is
  // when it has none; nothing once the output has ended (every holder of it has closed it,
  // descendants included). Fails with the context's error when the context ends first; no
  // output is lost then.
  Result<std::optional<std::string>> ReadLine(const Context& ctx);

  // Sends `sig` to the program alone (not its group). Fails once it has been reaped,
  // never reaching another process that got its id.
  Result<void> Signal(int sig);

  // Waits until the program has ended and reaps it; later calls give the same state. Fails
  // with the context's error when the context ends first, and the program runs on.
  Result<ExitState> Wait(const Context& ctx);

 private:
  friend Result<Process> Start(const std::string&, const std::vector<std::string>&,
                               const StartOptions&);
  Process(pid_t pid, fsys::UniqueFd pidfd, fsys::UniqueFd output)
      : pid_(pid), pidfd_(std::move(pidfd)), output_(std::move(output)) {}

  pid_t pid_;
  fsys::UniqueFd pidfd_;   // readable once the program has ended
  fsys::UniqueFd output_;  // the read end of the combined output, non-blocking
  std::string pending_;    // output read and not yet given out as lines
  bool output_ended_ = false;
  std::optional<ExitState> state_;  // set once reaped
};

// Starts `path` with `args` (argv[0] is `path`) and returns at once; fails with
// "fork/exec PATH: ..." when it cannot start.
Result<Process> Start(const std::string& path, const std::vector<std::string>& args,
                      const StartOptions& options = {});

// The two operations behind an interface, so a caller's tests can replace or observe them.
class Runner {
 public:
  virtual ~Runner() = default;
  // LookPath over the PATH environment variable as it is at the time of the call.
  virtual Result<std::string> LookPath(std::string_view name) const = 0;
  virtual Output CombinedOutput(const Context& ctx, const std::string& path,
                                const std::vector<std::string>& args) const = 0;
};

// The runner of the operating system.
std::shared_ptr<const Runner> NewRunner();

}  // namespace ravelin::exec
