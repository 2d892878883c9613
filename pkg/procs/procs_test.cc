/*
 * Checks how a CPU quota is worked out from cgroup files and how a worker pool size follows from
 * an environment value, a quota and a CPU count. The quota tests write small copies of /proc and
 * /sys into a temporary directory and pass its path to CpuQuota as the root, so the machine's own
 * control group has no effect. The sizing tests touch no files: they hand PoolSize its inputs
 * directly, with the quota as a callable. The last test goes through the process environment
 * instead, and there the order of setting, sizing and unsetting matters.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/procs/cgroup_quota.h"
#include "pkg/procs/worker_pool.h"

namespace ravelin::procs {
namespace {

namespace fs = std::filesystem;

// The optional field "shared:4" puts the "-" separator at word 7 instead of 6, so ParseMount has
// to search for it. The root "/" means group paths carry over unchanged below the mount point.
constexpr char kV2Mounts[] =
    "30 1 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
// Group "/" relative to root "/" is ".", which Translate turns into the mount point itself, so
// only one cpu.max is looked at.
constexpr char kV2RootGroup[] = "0::/\n";
// A service under systemd: no cgroup namespace, so the mount shows the whole hierarchy.
constexpr char kV2UnitGroup[] = "0::/system.slice/ravelin.service\n";
// Where Translate places kV2UnitGroup under kV2Mounts. There is no leading slash because Tree keys
// are relative, and the trailing one lets a file name be appended directly.
constexpr char kV2UnitDir[] = "sys/fs/cgroup/system.slice/ravelin.service/";
constexpr char kV2SliceDir[] = "sys/fs/cgroup/system.slice/";
// Only the second line can match: the tmpfs line has the wrong type and the memory line has no
// "cpu" among its super options. "rw,cpu,cpuacct" must be split at the commas for "cpu" to be
// found.
constexpr char kV1Mounts[] =
    "31 22 0:28 / /sys/fs/cgroup ro,nosuid - tmpfs tmpfs ro,mode=755\n"
    "32 31 0:29 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:9 - cgroup cgroup "
    "rw,cpu,cpuacct\n"
    "33 31 0:30 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
// The memory line comes first, so the search has to go past a controller that is not "cpu". In
// "3:cpu,cpuacct:/kube/pod1" the path is whatever follows the second colon.
constexpr char kV1Groups[] = "4:memory:/kube/pod1\n3:cpu,cpuacct:/kube/pod1\n0::/\n";
constexpr char kV1Dir[] = "sys/fs/cgroup/cpu,cpuacct/kube/pod1/";

// A fixture tree under a fresh directory: relative path -> content.
class Tree {
 public:
  // Parent directories are made for each file because the keys are nested paths. An empty map
  // leaves the directory bare, which is how the "no mountinfo" case is built.
  explicit Tree(const std::map<std::string, std::string>& files) {
    for (const auto& [path, content] : files) {
      fs::create_directories(fs::path(dir_.Join(path)).parent_path());
      fsys::testing::WriteFile(dir_.Join(path), content);
    }
  }
  const std::string& root() const { return dir_.path(); }

 private:
  fsys::testing::TempDir dir_;
};

TEST(CpuQuota, ReadsTheControlGroup) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
    // Empty means a successful read that found no quota, which is different from an error.
    std::optional<double> want;
  };
  // The expected values are quota divided by period, and all are exact in a double, so they can be
  // compared with ==. In "the smallest on the way up" the unit gives 3, the slice 1.5 and the root
  // 4, so 1.5 wins. In the sub-tree case the mount root /system.slice is taken off the group path,
  // leaving ravelin.service, and 100000 / 50000 is 2.
  const Case cases[] = {
      {"v2 quota and period",
       {{"proc/self/mountinfo", kV2Mounts},
        {"proc/self/cgroup", kV2RootGroup},
        {"sys/fs/cgroup/cpu.max", "250000 100000\n"}},
       2.5},
      {"v2 missing period means 100000",
       {{"proc/self/mountinfo", kV2Mounts},
        {"proc/self/cgroup", kV2RootGroup},
        {"sys/fs/cgroup/cpu.max", "50000\n"}},
       0.5},
      {"v2 max",
       {{"proc/self/mountinfo", kV2Mounts},
        {"proc/self/cgroup", kV2RootGroup},
        {"sys/fs/cgroup/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"v2 no cpu.max anywhere (no cpu controller)",
       {{"proc/self/mountinfo", kV2Mounts}, {"proc/self/cgroup", kV2UnitGroup}},
       std::nullopt},
      {"v2 the unit's own quota, not the root's",
       {{"proc/self/mountinfo", kV2Mounts},
        {"proc/self/cgroup", kV2UnitGroup},
        {std::string(kV2UnitDir) + "cpu.max", "50000 100000\n"},
        {std::string(kV2SliceDir) + "cpu.max", "max 100000\n"}},
       0.5},
      {"v2 the slice's quota when the unit has none",
       {{"proc/self/mountinfo", kV2Mounts},
        {"proc/self/cgroup", kV2UnitGroup},
        {std::string(kV2UnitDir) + "cpu.max", "max 100000\n"},
        {std::string(kV2SliceDir) + "cpu.max", "200000 100000\n"}},
       2},
      {"v2 the smallest on the way up",
       {{"proc/self/mountinfo", kV2Mounts},
        {"proc/self/cgroup", kV2UnitGroup},
        {std::string(kV2UnitDir) + "cpu.max", "300000 100000\n"},
        {std::string(kV2SliceDir) + "cpu.max", "150000 100000\n"},
        {"sys/fs/cgroup/cpu.max", "400000 100000\n"}},
       1.5},
      {"v2 group under a mount of a sub-tree",
       {{"proc/self/mountinfo", "30 1 0:26 /system.slice /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
        {"proc/self/cgroup", kV2UnitGroup},
        {"sys/fs/cgroup/ravelin.service/cpu.max", "100000 50000\n"}},
       2},
      {"v2 mounted elsewhere falls back to v1",
       {{"proc/self/mountinfo",
         std::string(kV1Mounts) + "41 31 0:38 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"},
        {"proc/self/cgroup", kV1Groups},
        {std::string(kV1Dir) + "cpu.cfs_quota_us", "300000\n"},
        {std::string(kV1Dir) + "cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1 quota",
       {{"proc/self/mountinfo", kV1Mounts},
        {"proc/self/cgroup", kV1Groups},
        {std::string(kV1Dir) + "cpu.cfs_quota_us", "150000\n"},
        {std::string(kV1Dir) + "cpu.cfs_period_us", "100000\n"}},
       1.5},
      {"v1 no quota",
       {{"proc/self/mountinfo", kV1Mounts},
        {"proc/self/cgroup", kV1Groups},
        {std::string(kV1Dir) + "cpu.cfs_quota_us", "-1\n"},
        {std::string(kV1Dir) + "cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v1 group at the mount's own root (a container)",
       {{"proc/self/mountinfo",
         "32 31 0:29 /kube/pod1 /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"},
        {"proc/self/cgroup", "3:cpu:/kube/pod1\n"},
        {"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "200000\n"},
        {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "50000\n"}},
       4},
      {"v1 without a cpu controller",
       {{"proc/self/mountinfo", kV1Mounts}, {"proc/self/cgroup", "4:memory:/kube/pod1\n"}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    Tree tree(c.files);
    auto quota = CpuQuota(tree.root());
    // ASSERT, because the next line dereferences the result. The error text is evaluated only when
    // the check fails, so it is not asked of a result that holds a value.
    ASSERT_TRUE(quota.has_value()) << c.name << ": " << quota.error().Text();
    EXPECT_EQ(*quota, c.want) << c.name;
  }
}

TEST(CpuQuota, FailsOnBrokenFiles) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
  };
  // Each tree breaks one step of the read. "1.5" fails because the integer parse stops at the dot
  // and leftover characters are refused. The mountinfo line with five words is too short to hold a
  // separator and the three fields after it. A bad cpu.max in the slice fails the whole read even
  // though the unit below it already gave 0.5.
  const Case cases[] = {
      {"v2 empty cpu.max",
       {{"proc/self/mountinfo", kV2Mounts},
        {"proc/self/cgroup", kV2RootGroup},
        {"sys/fs/cgroup/cpu.max", "\n"}}},
      {"v2 three fields",
       {{"proc/self/mountinfo", kV2Mounts},
        {"proc/self/cgroup", kV2RootGroup},
        {"sys/fs/cgroup/cpu.max", "1 2 3\n"}}},
      {"v2 malformed quota",
       {{"proc/self/mountinfo", kV2Mounts},
        {"proc/self/cgroup", kV2RootGroup},
        {"sys/fs/cgroup/cpu.max", "lots 100000\n"}}},
      {"v2 zero period",
       {{"proc/self/mountinfo", kV2Mounts},
        {"proc/self/cgroup", kV2RootGroup},
        {"sys/fs/cgroup/cpu.max", "5 0\n"}}},
      {"v2 malformed cpu.max above a good one",
       {{"proc/self/mountinfo", kV2Mounts},
        {"proc/self/cgroup", kV2UnitGroup},
        {std::string(kV2UnitDir) + "cpu.max", "50000 100000\n"},
        {std::string(kV2SliceDir) + "cpu.max", "half\n"}}},
      {"v2 no cgroup v2 line",
       {{"proc/self/mountinfo", kV2Mounts}, {"proc/self/cgroup", "3:cpu:/kube/pod1\n"}}},
      {"v2 no /proc/self/cgroup", {{"proc/self/mountinfo", kV2Mounts}}},
      {"v2 group outside the mount",
       {{"proc/self/mountinfo", "30 1 0:26 /other /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
        {"proc/self/cgroup", kV2UnitGroup}}},
      {"v1 missing period",
       {{"proc/self/mountinfo", kV1Mounts},
        {"proc/self/cgroup", kV1Groups},
        {std::string(kV1Dir) + "cpu.cfs_quota_us", "150000\n"}}},
      {"v1 malformed quota",
       {{"proc/self/mountinfo", kV1Mounts},
        {"proc/self/cgroup", kV1Groups},
        {std::string(kV1Dir) + "cpu.cfs_quota_us", "1.5\n"},
        {std::string(kV1Dir) + "cpu.cfs_period_us", "100000\n"}}},
      {"v1 malformed cgroup line",
       {{"proc/self/mountinfo", kV1Mounts}, {"proc/self/cgroup", "cpu:/kube\n"}}},
      {"v1 group outside the mount",
       {{"proc/self/mountinfo", "32 31 0:29 /other /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"},
        {"proc/self/cgroup", "3:cpu:/kube/pod1\n"}}},
      {"malformed mountinfo", {{"proc/self/mountinfo", "32 31 0:29 / /sys/fs/cgroup\n"}}},
      {"no mountinfo", {}},
  };
  for (const Case& c : cases) {
    Tree tree(c.files);
    // EXPECT lets the remaining cases run after one fails.
    EXPECT_FALSE(CpuQuota(tree.root()).has_value()) << c.name;
  }
}

TEST(CpuQuota, UnreadableFileIsNamedWithTheReason) {
  // With mountinfo present and valid, the read gets as far as the cgroup file, which is the one
  // missing.
  Tree tree(std::map<std::string, std::string>{{"proc/self/mountinfo", kV2Mounts}});
  auto quota = CpuQuota(tree.root());
  ASSERT_FALSE(quota.has_value());
  // The whole text is compared, so wrapping the error with more context on its way up through
  // CpuQuota would fail here.
  EXPECT_EQ(quota.error().Text(),
            "open " + tree.root() + "/proc/self/cgroup: no such file or directory");
}

TEST(PoolSize, FollowsEnvironmentThenQuota) {
  using Quota = Result<std::optional<double>>;
  struct Case {
    std::optional<std::string> env;
    // A Result, so that a row can stand for a quota that could not be read as well as for one that
    // is not set.
    Quota quota;
    int want;
  };
  // The CPU count is 8 in every row. A quota of 2.5 gives 2, rounded down, while 0.5 and 0.0 are
  // raised to 1. A failed read counts like no quota and gives 8, and an unusable environment value
  // falls through to the quota.
  const Case cases[] = {
      {std::nullopt, Quota(2.5), 2},
      {std::nullopt, Quota(1.0), 1},
      {std::nullopt, Quota(0.5), 1},  // below one CPU
      {std::nullopt, Quota(0.0), 1},
      {std::nullopt, Quota(std::nullopt), 8},  // no quota: the CPUs
      {std::nullopt, Quota(Fail("invalid format")), 8},
      {"3", Quota(2.5), 3},
      {"16", Quota(Fail("invalid format")), 16},
      {"0", Quota(2.5), 2},  // not a size: the quota applies
      {"many", Quota(std::nullopt), 8},
      {"", Quota(std::nullopt), 8},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> env;
    // Assigned only when set, so an unset variable stays distinct from an empty one. The view
    // points into the case, which outlives the call.
    if (c.env) env = *c.env;
    int got = PoolSize(
        env, [&] { return c.quota; }, 8);
    EXPECT_EQ(got, c.want) << c.env.value_or("<unset>");
  }
}

TEST(PoolSize, ExplicitSizeLeavesTheQuotaUnread) {
  int reads = 0;
  EXPECT_EQ(PoolSize(
                "4",
                [&] {
                  ++reads;
                  // A quota of 1.0 would give a size of 1, so using it by mistake would also show
                  // in the result, not only in the count.
                  return Result<std::optional<double>>(1.0);
                },
                8),
            4);
  EXPECT_EQ(reads, 0);
}

TEST(WorkerPool, SizedFromTheEnvironmentIsRecorded) {
  ::setenv(kWorkersEnv, "7", 1);
  // Must run while the variable is set. It is unset again before WorkerPoolSize is asked, so the 7
  // has to come from what this call recorded.
  SizeWorkerPool();
  ::unsetenv(kWorkersEnv);
  EXPECT_EQ(WorkerPoolSize(), 7);
}

}  // namespace
}  // namespace ravelin::procs
