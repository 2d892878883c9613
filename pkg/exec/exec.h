#pragma once
// Running outside programs: the PATH search and a run bound to a request context whose
// standard output and standard error are captured together.
//
// A run never involves a shell: the arguments reach the program as given. The program
// starts in a process group of its own, reads an empty standard input and inherits no
// descriptor beyond 0, 1 and 2. When the context ends while it runs, the whole group is
// killed with SIGKILL; the run returns once the program itself has been reaped, even if a
// descendant that left the group still holds the output open.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"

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
