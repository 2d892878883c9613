#include "internal/data/testing/ldirectord_check.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/exec/exec.h"
#include "pkg/fsys/testing/temp_dir.h"

namespace ravelin::data::testing {
namespace {

constexpr char kUnshare[] = "/usr/bin/unshare";

// Whether ldirectord can be kept off the network (needs the right to make a namespace).
bool CanUnshareNetwork() {
  static const bool can =
      !exec::CombinedOutput(Context::Background(), kUnshare, {"-n", "/bin/true"}).error;
  return can;
}

std::string Numbered(std::string_view text) {
  std::string out;
  int line = 1;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out += fmt::format("{:4}| {}\n", line++, text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

::testing::AssertionResult LdirectordAccepts(std::string_view config_text) {
  if (::access(kLdirectordPath, X_OK) != 0) {
    return ::testing::AssertionFailure()
           << kLdirectordPath << " is missing: install the Debian package ldirectord "
           << "(scripts/install-deps.sh does)";
  }
  fsys::testing::TempDir dir;
  // The directory's random suffix makes the copy's name, and so ldirectord's pid-file
  // name, unique.
  const std::string copy =
      dir.Join("ravelin-check-" + dir.path().substr(dir.path().rfind('-') + 1) + ".cf");
  fsys::testing::WriteFile(copy, std::string(config_text));

  std::string path = kLdirectordPath;
  std::vector<std::string> args = {"-d", copy, "stop"};
  if (CanUnshareNetwork()) {
    args.insert(args.begin(), {"-n", path});
    path = kUnshare;
  }
  const exec::Output out = exec::CombinedOutput(Context::Background(), path, args);
  if (!out.error) return ::testing::AssertionSuccess();

  return ::testing::AssertionFailure()
         << "ldirectord did not accept the file: " << out.error->Text() << "\n--- output ---\n"
         << out.combined << "--- file ---\n"
         << Numbered(config_text);
}

::testing::AssertionResult LdirectordAcceptsFile(const std::string& path) {
  if (::access(path.c_str(), R_OK) != 0) {
    return ::testing::AssertionFailure() << "cannot read " << path << ": " << std::strerror(errno);
  }
  return LdirectordAccepts(fsys::testing::ReadFile(path));
}

}  // namespace ravelin::data::testing
