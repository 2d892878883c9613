#include "internal/data/testing/ldirectord_check.h"

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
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

// ldirectord's main program run as `ldirectord -d FILE stop` for each FILE after the path of
// ldirectord, each in a child process of its own, with ldirectord compiled once for all of
// them: most of a run is Perl compiling ldirectord, twice, since it starts itself again with
// PERLIO set (set here, so the children go on at once). Each child writes its output to
// FILE.log; the parent writes the children's wait statuses, one marked line each, beside
// whatever Perl itself has to say. Only package
// variables are used: a lexical in scope would make the compiled program a closure, whose
// named subs would see other variables than its main code.
constexpr char kBatch[] = R"perl(
$::ldirectord = shift @ARGV;
@::files = @ARGV;
open(LDIRECTORD, '<', $::ldirectord) or die "$::ldirectord: $!\n";
{ local $/; $::source = <LDIRECTORD>; }
close(LDIRECTORD);
$::main = eval "sub {\n#line 1 \"$::ldirectord\"\n$::source\n}" or die $@;
$ENV{PERLIO} = 'perlio';
$| = 1;
for $::file (@::files) {
  $::pid = fork();
  die "fork: $!\n" unless defined $::pid;
  if ($::pid == 0) {
    open(STDOUT, '>', "$::file.log") or die "$::file.log: $!\n";
    open(STDERR, '>&', \*STDOUT) or die "stderr: $!\n";
    $0 = $::ldirectord;
    @ARGV = ('-d', $::file, 'stop');
    $::main->();
    exit 0;
  }
  waitpid($::pid, 0);
  print "\nldirectord-check status $?\n";
}
)perl";

// The program and arguments, in a network namespace of its own where that can be made.
exec::Output Run(std::string path, std::vector<std::string> args) {
  if (CanUnshareNetwork()) {
    args.insert(args.begin(), {"-n", path});
    path = kUnshare;
  }
  return exec::CombinedOutput(Context::Background(), path, args);
}

::testing::AssertionResult Missing() {
  return ::testing::AssertionFailure()
         << kLdirectordPath << " is missing: install the Debian package ldirectord "
         << "(scripts/install-deps.sh does)";
}

::testing::AssertionResult Refused(std::string_view reason, std::string_view output,
                                   std::string_view config_text) {
  return ::testing::AssertionFailure()
         << "ldirectord did not accept the file: " << reason << "\n--- output ---\n"
         << output << "--- file ---\n"
         << Numbered(config_text);
}

// "exit status N" or "signal N" for a child's wait status.
std::string StatusText(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal {}", WTERMSIG(status));
  return fmt::format("wait status {}", status);
}

}  // namespace

::testing::AssertionResult LdirectordAccepts(std::string_view config_text) {
  if (::access(kLdirectordPath, X_OK) != 0) return Missing();
  fsys::testing::TempDir dir;
  // The directory's random suffix makes the copy's name, and so ldirectord's pid-file
  // name, unique.
  const std::string copy =
      dir.Join("ravelin-check-" + dir.path().substr(dir.path().rfind('-') + 1) + ".cf");
  fsys::testing::WriteFile(copy, std::string(config_text));
  // With PERLIO set, as ldirectord sets it before starting itself again.
  const exec::Output out =
      Run("/usr/bin/env", {"PERLIO=perlio", kLdirectordPath, "-d", copy, "stop"});
  if (!out.error) return ::testing::AssertionSuccess();
  return Refused(out.error->Text(), out.combined, config_text);
}

std::vector<::testing::AssertionResult> LdirectordAcceptsEach(
    const std::vector<std::string>& config_texts) {
  if (::access(kLdirectordPath, X_OK) != 0) {
    return std::vector<::testing::AssertionResult>(config_texts.size(), Missing());
  }
  fsys::testing::TempDir dir;
  const std::string prefix = "ravelin-check-" + dir.path().substr(dir.path().rfind('-') + 1);
  std::vector<std::string> args = {"-w", "-e", kBatch, kLdirectordPath};
  for (size_t i = 0; i < config_texts.size(); ++i) {
    args.push_back(dir.Join(fmt::format("{}-{}.cf", prefix, i)));
    fsys::testing::WriteFile(args.back(), config_texts[i]);
  }
  const exec::Output out = Run("/usr/bin/perl", args);
  constexpr std::string_view kMark = "ldirectord-check status ";
  std::vector<int> statuses;
  std::istringstream lines(out.combined);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(kMark)) statuses.push_back(std::stoi(line.substr(kMark.size())));
  }
  if (out.error || statuses.size() != config_texts.size()) {
    return std::vector<::testing::AssertionResult>(
        config_texts.size(), ::testing::AssertionFailure()
                                 << "the batched run of ldirectord failed: "
                                 << (out.error ? out.error->Text() : "") << "\n"
                                 << out.combined);
  }
  std::vector<::testing::AssertionResult> results;
  for (size_t i = 0; i < config_texts.size(); ++i) {
    if (statuses[i] == 0) {
      results.push_back(::testing::AssertionSuccess());
      continue;
    }
    const std::string log = fsys::testing::ReadFile(args[4 + i] + ".log");
    results.push_back(Refused(StatusText(statuses[i]), log, config_texts[i]));
  }
  return results;
}

::testing::AssertionResult LdirectordAcceptsFile(const std::string& path) {
  if (::access(path.c_str(), R_OK) != 0) {
    return ::testing::AssertionFailure() << "cannot read " << path << ": " << std::strerror(errno);
  }
  return LdirectordAccepts(fsys::testing::ReadFile(path));
}

}  // namespace ravelin::data::testing
