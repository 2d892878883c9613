#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pkg/exec/exec.h"
#include "pkg/fsys/errno_text.h"
#include "pkg/text/quote.h"

namespace ravelin::exec {
namespace {

Error LookError(std::string_view name, std::string_view why) {
  return Error(fmt::format("exec: {}: {}", text::Quote(name), why));
}

// Empty when `file` is an executable regular file, else why not.
std::optional<std::string> NotExecutable(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    return fmt::format("stat {}: {}", file, fsys::ErrnoText(errno));
  }
  if (S_ISDIR(st.st_mode)) return fsys::ErrnoText(EISDIR);
  if (!S_ISREG(st.st_mode)) return fsys::ErrnoText(EACCES);
  if (::faccessat(AT_FDCWD, file.c_str(), X_OK, AT_EACCESS) != 0) return fsys::ErrnoText(errno);
  return std::nullopt;
}

}  // namespace

Result<std::string> LookPath(std::string_view name, std::string_view path_list) {
  if (name.find('/') != std::string_view::npos) {
    std::string file(name);
    if (auto why = NotExecutable(file)) return Fail(LookError(name, *why));
    return file;
  }
  // An empty list names no directory at all; only an empty entry within it means ".".
  size_t start = 0;
  while (!path_list.empty() && start <= path_list.size()) {
    size_t end = path_list.find(':', start);
    if (end == std::string_view::npos) end = path_list.size();
    std::string_view dir = path_list.substr(start, end - start);
    std::string file(dir);
    if (!file.empty() && !file.ends_with('/')) file += '/';
    file += name;
    if (!NotExecutable(file)) {
      // Running a program picked up from the working directory is how a planted binary
      // gets run; refuse it rather than skip to later entries.
      if (!dir.starts_with('/')) {
        return Fail(LookError(name, "cannot run executable found relative to current directory"));
      }
      return file;
    }
    start = end + 1;
  }
  return Fail(LookError(name, "executable file not found in $PATH"));
}

}  // namespace ravelin::exec
