#pragma once
// What the runs of this package share: starting a program by the package's rules, and the
// texts of how it ended. Not for use outside pkg/exec.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/exec/exec.h"
#include "pkg/fsys/unique_fd.h"

namespace ravelin::exec::internal {

struct Child {
  pid_t pid = -1;
  fsys::UniqueFd pidfd;   // readable once the child has exited
  fsys::UniqueFd output;  // read end of the pipe that holds both stdout and stderr, non-blocking
};

// Starts `path` with `args` in a process group of its own, with an empty signal mask and
// default signal actions, standard input from /dev/null, standard output and error into one
// pipe, and no other descriptor. Fails with "fork/exec PATH: ..." when it cannot start.
Result<Child> Spawn(const std::string& path, const std::vector<std::string>& args,
                    const StartOptions& options);

// How a wait status (of waitpid) reads.
ExitState ExitStateOf(int wait_status);

Error SystemError(std::string_view what, int err);

}  // namespace ravelin::exec::internal
