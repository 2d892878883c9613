#pragma once
// Turns a cluster into the text of ldirectord's configuration file and writes that file.
//
// The repository calls GenerateLdirectordConfig holding its reload lock, and reloads
// ldirectord only when it succeeds. Error texts are complete ("写入ldirectord配置文件失败:
// open /etc/ldirectord: is a directory"); the repository puts its own prefix before them. A
// refused cluster changes no file.

#include <string>

#include "internal/biz/ipvs.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/fsys/allowed_paths.h"
#include "pkg/fsys/file_system.h"
#include "pkg/log/log.h"

namespace ravelin::data {

// Where the file goes when the cluster names no path.
inline constexpr char kDefaultLdirectordConfigPath[] = "/etc/ldirectord/ldirectord.cf";

// The path of `cluster`'s file: its LdirectordConfigDir, or the default when that is empty.
inline std::string LdirectordConfigPath(const biz::IpvsCluster& cluster) {
  return cluster.LdirectordConfigDir.empty() ? kDefaultLdirectordConfigPath
                                             : cluster.LdirectordConfigDir;
}

// Wrapped by the errors that refuse a definition or its path before anything is written (a
// definition ldirectord would refuse or misread, a path not allowed), as opposed to failures
// to write, so that the repository can log refusals as such. The repository's own errors
// are plain texts.
const Error& ErrLdirectordRefused();

// A file as written: its path and its whole text.
struct LdirectordFile {
  std::string path;
  std::string text;
};

// The whole file text for `cluster`. A service block whose virtual address is IPv6 uses
// ldirectord's bracketed IPv6 directives (virtual6, real6, fallback6). A service with a
// HealthCheck gets its check's values in place of the built-in check's, field by field, and
// only the lines its check type reads (connect: checkport; ping, off, on: none). Fails with
// "生成ldirectord配置失败: ..." for a definition ldirectord would refuse or misread: a peer
// VIP that is not an IP address; addresses of both families in one block or one cluster; an
// IPv6 address written with an embedded dotted quad (such as ::ffff:192.0.2.10) or one that
// the C library writes so (any IPv4-mapped address, such as ::ffff:c000:20a); two services
// with the same port and protocol, or a peer VIP that is the VIP however it is spelt, the
// detail naming both services.
Result<std::string> RenderLdirectordConfig(const biz::IpvsCluster& cluster);

// What GenerateLdirectordConfig would write, with the checks it makes before it writes: the
// text (RenderLdirectordConfig) and, with `allowed`, the path as written. Touches nothing;
// fails as GenerateLdirectordConfig would, with the same text.
Result<LdirectordFile> CheckLdirectordConfig(const biz::IpvsCluster& cluster,
                                             const fsys::AllowedPaths* allowed = nullptr);

// Renders `cluster` and replaces the file at its LdirectordConfigDir (a file path; the
// default path when empty), creating missing parent directories with 0755 less the
// file-creation mask. The file is replaced atomically (see fsys::WriteFileAtomic). Logs
// "Generated ldirectord config: PATH" at info through `logger` bound to `ctx`; the context
// does not cut the work short. Failures: "创建配置目录失败: ..." and
// "写入ldirectord配置文件失败: ..." around the file system's "OP PATH: TEXT". A failure to
// sync the directory after the new file is in place is no failure: it is logged at warn.
// Gives the path and the text written.
//
// With `allowed`, a path that it does not name, or whose file after the links at its name
// is not one it holds, is refused before anything is made or written:
// "写入ldirectord配置文件失败: 路径不在允许的列表中: PATH".
Result<LdirectordFile> GenerateLdirectordConfig(const Context& ctx, const biz::IpvsCluster& cluster,
                                                const log::Helper& logger, fsys::FileSystem& fs,
                                                const fsys::AllowedPaths* allowed = nullptr);

}  // namespace ravelin::data
