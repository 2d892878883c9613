/*
 * Picks the thread count from an explicit setting, a CPU quota or the CPU count, in that order,
 * and keeps it in one process-wide atomic. SizeWorkerPool gathers the inputs and stores the
 * result. WorkerPoolSize reads it later and counts the CPUs itself while the slot still holds 0.
 */
#include "pkg/procs/worker_pool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include "pkg/procs/cgroup_quota.h"

namespace ravelin::procs {
namespace {

std::atomic<int>& Slot() {
  static std::atomic<int> size{0};
  return size;
}

std::optional<int> PositiveInt(std::string_view s) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check refuses trailing text: "8x" parses as 8 but stops early, so it counts as unset,
  // just like "0" or "-2".
  if (ec != std::errc() || end != s.data() + s.size() || v < 1) return std::nullopt;
  return v;
}

}  // namespace

int PoolSize(std::optional<std::string_view> fixed,
             const std::function<Result<std::optional<double>>()>& read_quota, int cpus) {
  if (fixed) {
    if (auto n = PositiveInt(*fixed)) return *n;
  }
  auto quota = read_quota();
  if (!quota || !*quota) return cpus;
  double floor = std::floor(**quota);
  if (floor < 1) return 1;
  // Compared as a double first, because casting a value beyond int's range is undefined. A quota
  // of 2.7 gives 2.
  return floor >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                  : static_cast<int>(floor);
}

int NumCpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    if (int n = CPU_COUNT(&set); n > 0) return n;
  }
  // hardware_concurrency may return 0 when the count is unknown.
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void SizeWorkerPool() {
  const char* env = std::getenv(kWorkersEnv);
  std::optional<std::string_view> fixed;
  if (env != nullptr) fixed = env;
  Slot() = PoolSize(
      fixed, [] { return CpuQuota(); }, NumCpus());
}

int WorkerPoolSize() {
  int n = Slot();
  return n > 0 ? n : NumCpus();
}

}  // namespace ravelin::procs
