/*
 * Turns the text of /proc into gauges and a CPU counter. AddProcessMetrics registers the metrics
 * once and leaves a callback with the Exposition; on a scrape the callback reads the files, has
 * ParseProcStat and ParseBootTime pick out the numbers, and converts ticks and pages to seconds
 * and bytes. Readers and parsers return nullopt on failure, and the callback then skips the
 * updates that need that value.
 */
#include "pkg/metrics/process.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace ravelin::metrics {
namespace {

// The fields of /proc/PID/stat, numbered as proc(5) numbers them (state is 3).
constexpr int kUtime = 14, kStime = 15, kThreads = 20, kStartTime = 22, kVsize = 23, kRss = 24;

// True only when the whole text is decimal digits that fit in 64 bits. Empty text, a sign or a
// leading blank is refused by from_chars, and a tail such as the "x" of "12x" by the end check. In
// that last case `*out` has already been written, so it counts only on true.
bool ParseUint(std::string_view text, uint64_t* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::optional<std::string> ReadWhole(const char* path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  // Read to the end of the stream rather than by size, since files in /proc commonly report a size
  // of 0.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Descriptors open now; the directory's own, opened to count them, is among them.
std::optional<uint64_t> OpenFds() {
  std::error_code ec;
  uint64_t n = 0;
  // The error_code overloads keep a failure from throwing. A failed open or increment ends the
  // loop, and the test of `ec` after it tells a broken count from a finished one. The iterator
  // skips "." and "..", so they are not counted.
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++n;
  }
  if (ec) return std::nullopt;
  return n;
}

}  // namespace

std::optional<ProcStat> ParseProcStat(std::string_view line) {
  const size_t close = line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(close + 1);
  ProcStat s;
  // The first token after the command name is the state, field 3, so utime, field 14, is the
  // twelfth token.
  int field = 3;
  int found = 0;
  while (!rest.empty() && field <= kRss) {
    // With only blanks left the search gives npos, and removing more than the size is undefined;
    // min() turns that into emptying `rest`, and the empty token then ends the loop.
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    // A newline ends a token but is not skipped as a blank, so the next token is empty and parsing
    // stops at the end of the line.
    const std::string_view token = rest.substr(0, rest.find_first_of(" \n"));
    rest.remove_prefix(token.size());
    if (token.empty()) break;
    // Stays null for fields that are not kept, so their text is never parsed: a terminal group of
    // -1 does no harm.
    uint64_t* into = nullptr;
    switch (field) {
      case kUtime:
        into = &s.utime_ticks;
        break;
      case kStime:
        into = &s.stime_ticks;
        break;
      case kThreads:
        into = &s.threads;
        break;
      case kStartTime:
        into = &s.start_ticks;
        break;
      case kVsize:
        into = &s.vsize_bytes;
        break;
      case kRss:
        into = &s.rss_pages;
        break;
      default:
        break;
    }
    if (into != nullptr) {
      if (!ParseUint(token, into)) return std::nullopt;
      ++found;
    }
    ++field;
  }
  // A line that ends before the rss field has filled fewer than six members and is refused, so a
  // caller never takes a default 0 for a reading.
  if (found != 6) return std::nullopt;
  return s;
}

std::optional<uint64_t> ParseBootTime(std::string_view proc_stat) {
  constexpr std::string_view kKey = "btime ";
  for (size_t at = 0; at < proc_stat.size();) {
    size_t eol = proc_stat.find('\n', at);
    // A last line without a newline runs to the end of the text; `at` then becomes size + 1, which
    // ends the loop.
    if (eol == std::string_view::npos) eol = proc_stat.size();
    std::string_view line = proc_stat.substr(at, eol - at);
    // The first matching line decides: if its number does not parse, no later line is tried.
    if (line.starts_with(kKey)) {
      uint64_t t = 0;
      if (ParseUint(line.substr(kKey.size()), &t)) return t;
      return std::nullopt;
    }
    at = eol + 1;
  }
  return std::nullopt;
}

void AddProcessMetrics(Exposition& e) {
  prometheus::Registry& r = e.registry();
  auto gauge = [&r](const char* name, const char* help) -> prometheus::Gauge& {
    return prometheus::BuildGauge().Name(name).Help(help).Register(r).Add({});
  };
  prometheus::Counter& cpu = prometheus::BuildCounter()
                                 .Name("process_cpu_seconds_total")
                                 .Help("Total user and system CPU time spent in seconds.")
                                 .Register(r)
                                 .Add({});
  prometheus::Gauge& rss = gauge("process_resident_memory_bytes", "Resident memory size in bytes.");
  prometheus::Gauge& vsize = gauge("process_virtual_memory_bytes", "Virtual memory size in bytes.");
  prometheus::Gauge& fds = gauge("process_open_fds", "Number of open file descriptors.");
  prometheus::Gauge& max_fds = gauge("process_max_fds", "Maximum number of open file descriptors.");
  prometheus::Gauge& start =
      gauge("process_start_time_seconds", "Start time of the process since unix epoch in seconds.");
  prometheus::Gauge& threads = gauge("process_threads", "Number of OS threads in the process.");

  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
  // `ticks` and `page` are copied because these locals are gone when a scrape runs. The references
  // name metrics held by the registry, which must outlive the callback.
  e.OnScrape([=, &cpu, &rss, &vsize, &fds, &max_fds, &start, &threads] {
    if (std::optional<std::string> line = ReadWhole("/proc/self/stat")) {
      if (std::optional<ProcStat> s = ParseProcStat(*line)) {
        // A counter only goes up: it is moved on by what was spent since the last scrape.
        const double spent = static_cast<double>(s->utime_ticks + s->stime_ticks) / ticks;
        // `spent` is the total since the process began, so the first scrape adds all of it to a
        // counter at 0. Later, with the counter at 2.0 and 2.5 spent, 0.5 is added.
        if (spent > cpu.Value()) cpu.Increment(spent - cpu.Value());
        rss.Set(static_cast<double>(s->rss_pages) * page);
        vsize.Set(static_cast<double>(s->vsize_bytes));
        threads.Set(static_cast<double>(s->threads));
        if (std::optional<std::string> stat = ReadWhole("/proc/stat")) {
          if (std::optional<uint64_t> boot = ParseBootTime(*stat)) {
            // At 100 ticks per second, a boot time of 1700000000 and 12345 start ticks give
            // 1700000123.45.
            start.Set(static_cast<double>(*boot) + static_cast<double>(s->start_ticks) / ticks);
          }
        }
      }
    }
    if (std::optional<uint64_t> n = OpenFds()) fds.Set(static_cast<double>(*n));
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) max_fds.Set(static_cast<double>(lim.rlim_cur));
  });
}

}  // namespace ravelin::metrics
