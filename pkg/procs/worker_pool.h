#pragma once
// The size of the worker pool: how many threads run the process's tasks at the same time.
// Start-up sizes it once, before any other thread exists; the servers read it afterwards.

#include <functional>
#include <optional>
#include <string_view>

#include "pkg/errors/error.h"

namespace ravelin::procs {

// The environment variable that fixes the pool size explicitly (a positive integer).
inline constexpr char kWorkersEnv[] = "RAVELIN_WORKERS";

// The pool size for: the text of kWorkersEnv, or nothing when it is unset; a reader of the
// control group's CPU quota (CpuQuota); the number of CPUs. A positive integer in the
// environment wins and the quota is not read; otherwise a quota gives its value rounded
// down, at least 1; without a quota, or when it could not be read, the number of CPUs.
int PoolSize(std::optional<std::string_view> fixed,
             const std::function<Result<std::optional<double>>()>& read_quota, int cpus);

// The CPUs this process may run on.
int NumCpus();

// Sizes the pool from this process's environment and control group and records it. Never
// fails and logs nothing.
void SizeWorkerPool();

// The recorded size; the number of CPUs when SizeWorkerPool has not run.
int WorkerPoolSize();

}  // namespace ravelin::procs
