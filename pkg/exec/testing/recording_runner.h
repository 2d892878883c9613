#pragma once
// A runner for tests: the system's search and run, over a list of directories that the test
// gives instead of the PATH environment variable, keeping what it was asked.
//
// Tests put their fake programs on that list and leave the process's environment alone: other
// threads (a server's workers, a timer) read it at any time, and setenv under them is a data
// race. The real PATH is for the end-to-end tests, which start the built binary.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/exec/exec.h"

namespace ravelin::exec::testing {

class RecordingRunner final : public Runner {
 public:
  // One run: the program, its arguments and the context it was bound to.
  struct Run {
    std::string path;
    std::vector<std::string> args;
    Context ctx;
  };

  // `path_list` as PATH would be: colon-separated, an empty entry meaning the working
  // directory.
  explicit RecordingRunner(std::string path_list) : path_list_(std::move(path_list)) {}

  Result<std::string> LookPath(std::string_view name) const override;
  Output CombinedOutput(const Context& ctx, const std::string& path,
                        const std::vector<std::string>& args) const override;

  // The names looked up and the runs asked for, in order, each whatever came of it.
  std::vector<std::string> LookedUp() const;
  std::vector<Run> Runs() const;

 private:
  const std::string path_list_;
  mutable std::mutex mu_;
  mutable std::vector<std::string> looked_up_;
  mutable std::vector<Run> runs_;
};

}  // namespace ravelin::exec::testing
