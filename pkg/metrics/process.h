#pragma once
// The standard process metrics, read from /proc at each scrape: process_cpu_seconds_total,
// process_resident_memory_bytes, process_virtual_memory_bytes, process_open_fds,
// process_max_fds, process_start_time_seconds and process_threads.

#include <cstdint>
#include <optional>
#include <string_view>

#include "pkg/metrics/exposition.h"

namespace ravelin::metrics {

// What /proc/PID/stat tells of a process, in its own units.
struct ProcStat {
  uint64_t utime_ticks = 0;
  uint64_t stime_ticks = 0;
  uint64_t threads = 0;
  uint64_t start_ticks = 0;  // after boot
  uint64_t vsize_bytes = 0;
  uint64_t rss_pages = 0;
};

// The fields of a /proc/PID/stat line; none when it is not one. The command name, in
// parentheses, may hold blanks and parentheses itself: the fields follow its last ")".
std::optional<ProcStat> ParseProcStat(std::string_view line);

// The boot time, in seconds since the epoch, from the "btime" line of /proc/stat.
std::optional<uint64_t> ParseBootTime(std::string_view proc_stat);

// Registers the families in `e`'s registry and the refresh that sets them. A reading that
// fails leaves its metric at its last value.
void AddProcessMetrics(Exposition& e);

}  // namespace ravelin::metrics
