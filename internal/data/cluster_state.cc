/*
 * Keeps the applied cluster definitions in a map in memory and mirrors each to a JSON file, so
 * that a new process can answer them again. At start Load makes and lists the directory and hands
 * the candidate names to LoadFile, which stores either a record or the error that kept it from
 * being read. Save goes the other way: the map first, then Write, and RemoveStale when Write
 * fails. Get and List answer from the map alone. KeyOf and FileName both work from the parsed
 * address, so the map and the directory agree on which VIPs are the same.
 */
#include "internal/data/cluster_state.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipvs/v1/ipvs.pb.h"
#include "pkg/encoding/json/reader.h"
#include "pkg/encoding/json/writer.h"
#include "pkg/fsys/errno_text.h"
#include "pkg/fsys/mkdir_all.h"
#include "pkg/fsys/read_regular_file.h"
#include "pkg/fsys/unique_fd.h"
#include "pkg/fsys/write_file.h"
#include "pkg/netaddr/ip.h"
#include "pkg/text/cut.h"

namespace ravelin::data {
namespace {

constexpr mode_t kStateDirMode = 0755;
constexpr std::string_view kSuffix = ".json";

// The VIP that a file name stands for, as text: the name without its suffix, '_' as ':'.
std::string VIPOfName(std::string_view name) {
  // The name must be at least as long as the suffix, or the subtraction wraps; Load passes on only
  // names that end in it. "2001_db8__10.json" loses its last 5 characters and becomes
  // "2001:db8::10".
  std::string vip(name.substr(0, name.size() - kSuffix.size()));
  std::replace(vip.begin(), vip.end(), '_', ':');
  return vip;
}

// The record in the state file at `path`; nothing when there is no file. Errors name the
// path.
Result<std::optional<biz::IpvsCluster>> Read(fsys::FileSystem& fs, const std::string& path,
                                             size_t max_bytes) {
  auto content = fsys::ReadRegularFile(fs, path, max_bytes);
  if (!content) return Fail(content.error());
  // An absent file is a success without a record, which LoadFile keeps apart from a failure: it
  // makes no entry for it.
  if (!*content) return std::nullopt;
  ipvs::v1::IpvsCluster msg;
  if (auto read = encoding::json::Unmarshal(**content, &msg); !read) {
    return Fail(read.error().Prefixed(path + ": "));
  }
  return biz::ConvertFromProtobuf(&msg);
}

Result<std::vector<std::string>> ListDir(fsys::FileSystem& fs, const std::string& dir) {
  int fd = -1;
  if (const int err = fs.OpenAt(fsys::kWorkingDir, dir, O_RDONLY | O_DIRECTORY, 0, fd); err != 0) {
    return Fail(fsys::PathError("open", dir, err));
  }
  const fsys::UniqueFd handle(fd);
  std::vector<std::string> names;
  if (const int err = fs.ReadDir(handle.get(), names); err != 0) {
    return Fail(fsys::PathError("readdir", dir, err));
  }
  // A directory yields its names in no fixed order; sorting makes the files load, and their
  // warnings appear, in the same order at each start.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::optional<ClusterState::Key> ClusterState::KeyOf(std::string_view vip) {
  const std::optional<netaddr::IP> ip = netaddr::Parse(vip);
  if (!ip) return std::nullopt;
  return Key(ip->family == netaddr::Family::kIPv4 ? 0 : 1, ip->bytes);
}

std::optional<std::string> ClusterState::FileName(std::string_view vip) {
  const std::optional<netaddr::IP> ip = netaddr::Parse(vip);
  if (!ip) return std::nullopt;
  std::string name = netaddr::Format(*ip);
  std::replace(name.begin(), name.end(), ':', '_');
  name.append(kSuffix);
  return name;
}

std::unique_ptr<ClusterState> ClusterState::Load(fsys::FileSystem& fs, std::string dir,
                                                 const log::Helper& log, size_t max_file_bytes) {
  // LoadFile fills entries_ without taking mu_, which holds only because no other thread can reach
  // the object before Load returns it.
  auto state = std::make_unique<ClusterState>(std::move(dir), max_file_bytes);
  if (auto made = fsys::MkdirAll(fs, state->dir_, kStateDirMode); !made) {
    // The caller still gets a usable state, not null: saves are kept in memory, and Write tries to
    // make the directory again.
    log.Warnf("Failed to make the IPVS cluster state directory: {}", made.error().Text());
    return state;
  }
  auto names = ListDir(fs, state->dir_);
  if (!names) {
    log.Warnf("Failed to read the IPVS cluster state directory: {}", names.error().Text());
    return state;
  }
  for (const std::string& name : *names) {
    if (name.starts_with('.') || !name.ends_with(kSuffix)) continue;
    state->LoadFile(fs, name, log);
  }
  return state;
}

void ClusterState::LoadFile(fsys::FileSystem& fs, const std::string& name, const log::Helper& log) {
  const std::string path = dir_ + "/" + name;
  const std::string vip = VIPOfName(name);
  // The name is turned into a VIP and back again. "2001_DB8__10.json" gives a valid address, but
  // that address is saved as "2001_db8__10.json", so the file is ignored.
  const std::optional<Key> key = KeyOf(vip);
  // Only the name that Save gives the address counts, so one VIP has one file.
  if (!key || FileName(vip) != name) {
    log.Warnf("Ignoring {} in the IPVS cluster state directory: its name is not that of a VIP",
              text::Cut(path));
    return;
  }
  Result<std::optional<biz::IpvsCluster>> cluster = Read(fs, path, max_file_bytes_);
  // Keys are compared, not text, so a record that spells its VIP "2001:DB8::10" is accepted in
  // "2001_db8__10.json". A VIP that is no address has an empty key and is refused too.
  if (cluster && *cluster && KeyOf((*cluster)->VIP) != key) {
    cluster = Fail(fmt::format("{}: its VIP {} is not {}", path, text::Cut((*cluster)->VIP), vip));
  }
  if (!cluster) {
    log.Warnf("Failed to read IPVS cluster state: {}", text::Cut(cluster.error().Text()));
    // The entry without a record lets Get tell an unreadable file from a VIP that was never saved;
    // List skips it.
    entries_[*key] = Entry{nullptr, cluster.error()};
    return;
  }
  if (!*cluster) return;  // removed since the directory was listed
  entries_[*key] = Entry{std::make_shared<const biz::IpvsCluster>(std::move(**cluster)), {}};
}

Result<void> ClusterState::Save(fsys::FileSystem& fs, const biz::IpvsCluster& cluster,
                                const log::Helper& log) {
  const std::optional<Key> key = KeyOf(cluster.VIP);
  const std::optional<std::string> name = FileName(cluster.VIP);
  if (!key || !name) {
    return Fail(fmt::format("保存集群状态失败: VIP {} is not an IP address", cluster.VIP));
  }
  {
    // The lock covers the map alone, so slow file work does not hold up Get and List. Assigning a
    // whole new Entry also clears an error that LoadFile left.
    std::unique_lock lock(mu_);
    entries_[*key] = Entry{std::make_shared<const biz::IpvsCluster>(cluster), {}};
  }
  const std::string path = dir_ + "/" + *name;
  Result<void> written = Write(fs, path, cluster, log);
  // Write can fail before it touches the path, on encoding, size or the directory, and the older
  // file would then still be there.
  if (!written) RemoveStale(fs, path, log);
  return written;
}

Result<void> ClusterState::Write(fsys::FileSystem& fs, const std::string& path,
                                 const biz::IpvsCluster& cluster, const log::Helper& log) const {
  auto text = encoding::json::Marshal(*biz::ConvertToProtobuf(cluster));
  if (!text) return Fail(text.error().Prefixed("保存集群状态失败: "));
  // Added before the size check, since the newline counts towards the bound that Read applies to
  // the same file.
  text->push_back('\n');
  if (text->size() > max_file_bytes_) {
    return Fail(
        fmt::format("保存集群状态失败: write {}: larger than {} bytes", path, max_file_bytes_));
  }
  if (auto made = fsys::MkdirAll(fs, dir_, kStateDirMode); !made) {
    return Fail(made.error().Prefixed("保存集群状态失败: "));
  }
  auto written = fsys::WriteFileAtomic(fs, path, *text);
  if (!written) return Fail(written.error().Prefixed("保存集群状态失败: "));
  // The new file is in place by now, so a failed directory sync is only a warning; returning an
  // error would make Save remove that file.
  if (written->unsynced) {
    log.Warnf("Failed to sync the directory of IPVS cluster state {}: {}", path,
              written->unsynced->Text());
  }
  return {};
}

void ClusterState::RemoveStale(fsys::FileSystem& fs, const std::string& path,
                               const log::Helper& log) {
  const int err = fs.UnlinkAt(fsys::kWorkingDir, path);
  if (err == ENOENT || err == ENOTDIR) return;  // nothing was kept for the VIP
  if (err != 0) {
    log.Errorf("Failed to remove stale IPVS cluster state: {}",
               fsys::PathError("remove", path, err).Text());
    return;
  }
  log.Warnf("Removed stale IPVS cluster state {}: the definition applied could not be saved", path);
}

std::optional<Result<std::shared_ptr<const biz::IpvsCluster>>> ClusterState::Get(
    std::string_view id) const {
  const std::optional<Key> key = KeyOf(id);
  if (!key) return std::nullopt;
  // Copied under the lock so that the answer can be built after its release; a save in between
  // replaces the map's entry, not this copy.
  Entry entry;
  {
    std::shared_lock lock(mu_);
    const auto found = entries_.find(*key);
    if (found == entries_.end()) return std::nullopt;
    entry = found->second;
  }
  if (entry.error) {
    return Result<std::shared_ptr<const biz::IpvsCluster>>(
        Fail(entry.error->Prefixed("读取集群状态失败: ")));
  }
  return Result<std::shared_ptr<const biz::IpvsCluster>>(std::move(entry.cluster));
}

std::vector<std::shared_ptr<const biz::IpvsCluster>> ClusterState::List() const {
  std::vector<std::shared_ptr<const biz::IpvsCluster>> clusters;
  std::shared_lock lock(mu_);
  clusters.reserve(entries_.size());
  for (const auto& [key, entry] : entries_) {
    if (entry.cluster) clusters.push_back(entry.cluster);
  }
  return clusters;
}

}  // namespace ravelin::data
