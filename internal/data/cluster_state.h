#pragma once
// The definitions applied, kept for get and list (data.state_dir): one file per VIP in the
// state directory, read once at start, and the same records in memory, so that get and list
// answer without touching the disk.
//
// A file holds the cluster message in its JSON form, so every field of the message, also
// one added later, is kept as it is. Its name comes from the address the VIP spells, never
// from request text: the C library's text of the address with ':' written as '_', and
// ".json" ("192.0.2.10.json", "2001_db8__10.json"), so that it has no path meaning and every
// spelling of one address names one file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/biz/ipvs.h"
#include "pkg/errors/error.h"
#include "pkg/fsys/file_system.h"
#include "pkg/log/log.h"

namespace ravelin::data {

// The most a state file may hold: far more than the largest definition a request can carry.
inline constexpr size_t kMaxStateFileBytes = 64 << 20;

class ClusterState {
 public:
  // Reads every state file in `dir`, making `dir` (0755 less the mask) when it is missing.
  // Nothing here ends the start: a directory that cannot be read is logged at warn and
  // leaves the state empty; a file that cannot be read or decoded is logged at warn
  // ("Failed to read IPVS cluster state: PATH: WHY") and Get answers that error for its VIP
  // until a definition for it is saved. Hidden files (the atomic write's) and names that do
  // not end in ".json" are passed over; a ".json" name that is no VIP is logged and passed
  // over.
  // A file over `max_file_bytes` is one that cannot be read.
  static std::unique_ptr<ClusterState> Load(fsys::FileSystem& fs, std::string dir,
                                            const log::Helper& log,
                                            size_t max_file_bytes = kMaxStateFileBytes);

  explicit ClusterState(std::string dir, size_t max_file_bytes = kMaxStateFileBytes)
      : dir_(std::move(dir)), max_file_bytes_(max_file_bytes) {}

  // Keeps `cluster` for its VIP and writes its file atomically (fsys::WriteFileAtomic),
  // making the directory when it has gone. The record is kept even when the write fails,
  // since it is what has been applied; the VIP's older file is then removed (a failure to do
  // so is logged), so that a restart cannot answer a definition older than the one applied.
  // A file that Load could not read back is not written: "保存集群状态失败: write PATH:
  // larger than N bytes". Fails with "保存集群状态失败: ...". Callers serialise their saves
  // (the reload lock); Get and List may run beside them.
  Result<void> Save(fsys::FileSystem& fs, const biz::IpvsCluster& cluster, const log::Helper& log);

  // Records are never changed once kept: a save replaces its VIP's record with a new one, so
  // the records handed out are shared, never copied, and stay as they were when handed out.
  //
  // The record saved for the VIP that `id` spells, in any spelling; nothing when
  // none was ever saved or `id` is no address; "读取集群状态失败: PATH: WHY" when its file
  // could not be read at start.
  std::optional<Result<std::shared_ptr<const biz::IpvsCluster>>> Get(std::string_view id) const;

  // Every record, in VIP order: IPv4 before IPv6, each by address. Files that
  // could not be read are left out (they were reported at start, and Get reports them).
  std::vector<std::shared_ptr<const biz::IpvsCluster>> List() const;

  // The name of the file of the VIP `vip`; nothing when it is no address.
  static std::optional<std::string> FileName(std::string_view vip);

 private:
  // Family first, then the address bytes: the order of List.
  using Key = std::pair<int, std::array<uint8_t, 16>>;
  struct Entry {
    std::shared_ptr<const biz::IpvsCluster> cluster;  // null when the file could not be read
    std::optional<Error> error;
  };

  static std::optional<Key> KeyOf(std::string_view vip);
  void LoadFile(fsys::FileSystem& fs, const std::string& name, const log::Helper& log);
  // The file of `cluster` at `path`, the directory made when it has gone.
  Result<void> Write(fsys::FileSystem& fs, const std::string& path, const biz::IpvsCluster& cluster,
                     const log::Helper& log) const;
  static void RemoveStale(fsys::FileSystem& fs, const std::string& path, const log::Helper& log);

  const std::string dir_;
  const size_t max_file_bytes_;
  mutable std::shared_mutex mu_;  // guards entries_
  std::map<Key, Entry> entries_;
};

}  // namespace ravelin::data
