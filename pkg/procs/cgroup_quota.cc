#include "pkg/procs/cgroup_quota.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <vector>

#include "pkg/fsys/read_file.h"
#include "pkg/text/quote.h"

namespace ravelin::procs {
namespace {

constexpr std::string_view kMountInfo = "/proc/self/mountinfo";
constexpr std::string_view kCGroup = "/proc/self/cgroup";
constexpr std::string_view kV2MountPoint = "/sys/fs/cgroup";
constexpr double kV2DefaultPeriod = 100000;

std::vector<std::string> Fields(std::string_view line, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t end = line.find(sep, start);
    out.emplace_back(line.substr(start, end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// Blank-separated fields, runs of blanks counting as one.
std::vector<std::string> Words(std::string_view line) {
  std::istringstream in{std::string(line)};
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(std::move(w));
  return out;
}

Result<std::vector<std::string>> ReadLines(const std::string& path) {
  auto content = fsys::ReadFile(path);
  if (!content) return Fail(content.error());
  std::vector<std::string> lines;
  std::istringstream in(*content);
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  return lines;
}

Result<int64_t> ParseInt(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) {
    return Fail(fmt::format("invalid number {}", text::Quote(s)));
  }
  return v;
}

// The first line of a cgroup v1 parameter file as an integer.
Result<int64_t> ReadInt(const std::string& path) {
  auto lines = ReadLines(path);
  if (!lines) return Fail(lines.error());
  if (lines->empty()) return Fail(fmt::format("{}: empty file", path));
  auto words = Words(lines->front());
  if (words.size() != 1) return Fail(fmt::format("{}: invalid format", path));
  return ParseInt(words[0]);
}

struct Mount {
  std::string root;  // the directory of the mounted file system seen at the mount point
  std::string mount_point;
  std::string fs_type;
  std::vector<std::string> super_options;
};

// "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue"
Result<Mount> ParseMount(std::string_view line) {
  auto words = Words(line);
  size_t sep = 6;
  while (sep < words.size() && words[sep] != "-") ++sep;
  if (sep + 3 >= words.size()) {
    return Fail(fmt::format("invalid mountinfo line {}", text::Quote(line)));
  }
  return Mount{words[3], words[4], words[sep + 1], Fields(words[sep + 3], ',')};
}

Result<std::vector<Mount>> ReadMounts(const std::string& root) {
  auto lines = ReadLines(root + std::string(kMountInfo));
  if (!lines) return Fail(lines.error());
  std::vector<Mount> mounts;
  for (const std::string& line : *lines) {
    auto m = ParseMount(line);
    if (!m) return Fail(m.error());
    mounts.push_back(std::move(*m));
  }
  return mounts;
}

// "max" or "QUOTA [PERIOD]".
Result<std::optional<double>> ReadCpuMax(const std::string& path) {
  auto lines = ReadLines(path);
  if (!lines) return Fail(lines.error());
  auto words = lines->empty() ? std::vector<std::string>() : Words(lines->front());
  if (words.empty() || words.size() > 2) return Fail("invalid format");
  if (words[0] == "max") return std::nullopt;
  auto quota = ParseInt(words[0]);
  if (!quota) return Fail(quota.error());
  double period = kV2DefaultPeriod;
  if (words.size() == 2) {
    auto p = ParseInt(words[1]);
    if (!p) return Fail(p.error());
    if (*p <= 0) return Fail("invalid format");
    period = static_cast<double>(*p);
  }
  return static_cast<double>(*quota) / period;
}

// The group path of the v1 "cpu" controller from /proc/self/cgroup ("4:cpu,cpuacct:/a/b").
Result<std::optional<std::string>> CpuGroupPath(const std::string& root) {
  auto lines = ReadLines(root + std::string(kCGroup));
  if (!lines) return Fail(lines.error());
  for (const std::string& line : *lines) {
    size_t first = line.find(':');
    size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) {
      return Fail(fmt::format("invalid cgroup line {}", text::Quote(line)));
    }
    if (!ParseInt(std::string_view(line).substr(0, first))) {
      return Fail(fmt::format("invalid cgroup line {}", text::Quote(line)));
    }
    for (const std::string& subsystem : Fields(line.substr(first + 1, second - first - 1), ',')) {
      if (subsystem == "cpu") return line.substr(second + 1);
    }
  }
  return std::nullopt;
}

// Where the group `group_path` appears under the mount, or an error when the mount does
// not expose it.
Result<std::string> Translate(const Mount& mount, const std::string& group_path) {
  auto rel = std::filesystem::path(group_path).lexically_relative(mount.root);
  if (rel.empty() || *rel.begin() == "..") {
    return Fail(fmt::format("path {} is not under mount root {}", text::Quote(group_path),
                            text::Quote(mount.root)));
  }
  if (rel == ".") return mount.mount_point;
  return (std::filesystem::path(mount.mount_point) / rel).string();
}

// The process's group in the v2 hierarchy, from the line "0::/a/b" of /proc/self/cgroup.
Result<std::string> V2GroupPath(const std::string& root) {
  auto lines = ReadLines(root + std::string(kCGroup));
  if (!lines) return Fail(lines.error());
  for (const std::string& line : *lines) {
    if (line.starts_with("0::")) return line.substr(3);
  }
  return Fail(fmt::format("{}: no cgroup v2 line", kCGroup));
}

// The smallest quota in "cpu.max" of the process's own group and of every group above it up
// to the mount's root. Under systemd the mount shows the whole hierarchy, and a unit's quota
// is in the unit's group and its slice's, never in the root. A group without the file (no
// cpu controller there) sets no quota.
Result<std::optional<double>> CpuQuotaV2(const std::string& root, const Mount& mount) {
  auto group = V2GroupPath(root);
  if (!group) return Fail(group.error());
  auto dir = Translate(mount, *group);
  if (!dir) return Fail(dir.error());
  std::optional<double> smallest;
  for (std::filesystem::path d = *dir;; d = d.parent_path()) {
    const std::string file = root + (d / "cpu.max").string();
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
      auto quota = ReadCpuMax(file);
      if (!quota) return Fail(quota.error());
      if (*quota && (!smallest || **quota < *smallest)) smallest = *quota;
    }
    if (d == mount.mount_point || d == d.parent_path()) return smallest;
  }
}

Result<std::optional<double>> CpuQuotaV1(const std::string& root,
                                         const std::vector<Mount>& mounts) {
  auto group = CpuGroupPath(root);
  if (!group) return Fail(group.error());
  if (!*group) return std::nullopt;
  for (const Mount& m : mounts) {
    if (m.fs_type != "cgroup") continue;
    if (std::find(m.super_options.begin(), m.super_options.end(), "cpu") == m.super_options.end()) {
      continue;
    }
    auto dir = Translate(m, **group);
    if (!dir) return Fail(dir.error());
    auto quota = ReadInt(root + *dir + "/cpu.cfs_quota_us");
    if (!quota) return Fail(quota.error());
    if (*quota <= 0) return std::nullopt;
    auto period = ReadInt(root + *dir + "/cpu.cfs_period_us");
    if (!period) return Fail(period.error());
    if (*period <= 0) return std::nullopt;
    return static_cast<double>(*quota) / static_cast<double>(*period);
  }
  return std::nullopt;
}

}  // namespace

Result<std::optional<double>> CpuQuota(const std::string& root) {
  auto mounts = ReadMounts(root);
  if (!mounts) return Fail(mounts.error());
  for (const Mount& m : *mounts) {
    if (m.fs_type == "cgroup2" && m.mount_point == kV2MountPoint) return CpuQuotaV2(root, m);
  }
  return CpuQuotaV1(root, *mounts);
}

}  // namespace ravelin::procs
