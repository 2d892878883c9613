#pragma once
// The CPU quota of the process's control group, in CPUs (quota divided by period).

#include <optional>
#include <string>

#include "pkg/errors/error.h"

namespace ravelin::procs {

// Reads the quota: when a cgroup2 file system is mounted at /sys/fs/cgroup, the smallest in
// "cpu.max" of the process's own group (/proc/self/cgroup) and the groups above it; otherwise
// from the cgroup v1 "cpu" controller that /proc/self/cgroup and /proc/self/mountinfo point
// at. Nothing when no quota is set. `root` is put before every
// absolute path read: empty for this machine, a fixture tree in tests.
Result<std::optional<double>> CpuQuota(const std::string& root = "");

}  // namespace ravelin::procs
