#include "internal/data/ldirectord_config.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <cctype>
#include <string>
#include <string_view>

#include "pkg/fsys/mkdir_all.h"
#include "pkg/fsys/path.h"
#include "pkg/fsys/write_file.h"
#include "pkg/netaddr/ip.h"
#include "pkg/text/quote.h"

namespace ravelin::data {
namespace {

constexpr mode_t kConfigDirMode = 0755;

std::string_view Family(std::string_view addr) {
  if (netaddr::IsIPv4(addr)) return "IPv4";
  if (netaddr::IsIPv6(addr)) return "IPv6";
  return "";
}

// ldirectord reads IPv6 addresses only in hexadecimal groups; it refuses one that ends in a
// dotted quad, which is how IPv4-mapped addresses are usually written.
Result<void> CheckHexOnly(std::string_view addr, std::string_view family) {
  if (family != "IPv6" || addr.find('.') == std::string_view::npos) return {};
  std::string lower(addr.substr(0, 7));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "::ffff:") {
    return Fail(fmt::format("IPv4-mapped address {} is not supported by ldirectord", addr));
  }
  return Fail(fmt::format(
      "IPv6 address {} with an embedded IPv4 address is not supported by ldirectord", addr));
}

// One ldirectord block holds addresses of one family only, and the peer blocks repeat the
// real servers of the main blocks, so every address must share the VIP's family.
Result<void> CheckAddresses(const biz::IpvsCluster& cluster) {
  if (!cluster.PeerVIP.empty() && !netaddr::IsIPAddress(cluster.PeerVIP)) {
    return Fail(fmt::format("peer VIP {} is not an IP address", text::Quote(cluster.PeerVIP)));
  }
  const std::string_view vip_family = Family(cluster.VIP);
  const std::string_view peer_family = Family(cluster.PeerVIP);
  if (auto ok = CheckHexOnly(cluster.VIP, vip_family); !ok) return ok;
  if (auto ok = CheckHexOnly(cluster.PeerVIP, peer_family); !ok) return ok;
  if (!vip_family.empty() && !peer_family.empty() && vip_family != peer_family) {
    return Fail(fmt::format("peer VIP {} is {} but VIP {} is {}", cluster.PeerVIP, peer_family,
                            cluster.VIP, vip_family));
  }
  for (const auto& svc : cluster.Services) {
    for (const auto& rs : svc->RealServers) {
      const std::string_view family = Family(rs->IP);
      if (auto ok = CheckHexOnly(rs->IP, family); !ok) return ok;
      if (!vip_family.empty() && !family.empty() && family != vip_family) {
        return Fail(fmt::format("real server {} is {} but virtual service address {} is {}", rs->IP,
                                family, cluster.VIP, vip_family));
      }
    }
  }
  return {};
}

// fmt's own growable buffer: appending to it avoids the resize-and-fill of a std::string.
using Out = fmt::appender;

void AppendGlobal(Out out, const biz::IpvsCluster& c) {
  fmt::format_to(out,
                 FMT_COMPILE("# Global Directives for IPVS Cluster: {}\n"
                             "# VIP: {} Priority: {} Node: {}\n"
                             "checktimeout=3\n"
                             "checkinterval=1\n"
                             "autoreload=yes\n"
                             "logfile=\"/var/log/ldirectord.log\"\n"
                             "quiescent=no\n"
                             "\n"),
                 c.VIP, c.VIP, c.Priority, c.NodeIP);
}

// One service block on `addr`. ldirectord takes IPv6 only in its own bracketed directives.
void AppendBlock(Out out, std::string_view title, std::string_view addr,
                 const biz::VirtualService& svc) {
  const bool v6 = netaddr::IsIPv6(addr);
  fmt::format_to(out, FMT_COMPILE("{}{}:{}/{}\n"), title, addr, svc.Port, svc.Protocol);
  if (v6) {
    fmt::format_to(out, FMT_COMPILE("virtual6=[{}]:{}\n"), addr, svc.Port);
  } else {
    fmt::format_to(out, FMT_COMPILE("virtual={}:{}\n"), addr, svc.Port);
  }
  fmt::format_to(out, FMT_COMPILE("\tservicename={}_{}_{}\n"), addr, svc.Port, svc.Protocol);
  fmt::format_to(out, FMT_COMPILE("\tcomment=\"{} - {}/{}\"\n"), addr, svc.Port, svc.Protocol);
  for (const auto& rs : svc.RealServers) {
    if (v6) {
      fmt::format_to(out, FMT_COMPILE("\treal6=[{}]:{} {}"), rs->IP, svc.Port, rs->ForwardMode);
    } else {
      fmt::format_to(out, FMT_COMPILE("\treal={}:{} {}"), rs->IP, svc.Port, rs->ForwardMode);
    }
    if (rs->Weight != 1) fmt::format_to(out, FMT_COMPILE(" {}"), rs->Weight);
    *out++ = '\n';
  }
  if (v6) {
    fmt::format_to(out, FMT_COMPILE("\tfallback6=[::1]:{} gate\n"), svc.Port);
  } else {
    fmt::format_to(out, FMT_COMPILE("\tfallback=127.0.0.1:{} gate\n"), svc.Port);
  }
  fmt::format_to(out,
                 FMT_COMPILE("\tservice=http\n"
                             "\tscheduler={}\n"
                             "\tprotocol={}\n"
                             "\tchecktype=negotiate\n"
                             "\tcheckport=80\n"
                             "\trequest=\"/service-monitor/k4w7p2d9\"\n"
                             "\treceive=\"OK\"\n"
                             "\n"),
                 svc.Scheduler, svc.Protocol);
}

}  // namespace

Result<std::string> RenderLdirectordConfig(const biz::IpvsCluster& cluster) {
  if (auto ok = CheckAddresses(cluster); !ok) {
    return Fail("生成ldirectord配置失败: " + ok.error().Text());
  }
  fmt::memory_buffer text;
  Out out(text);
  AppendGlobal(out, cluster);
  for (const auto& svc : cluster.Services) {
    AppendBlock(out, "# Virtual Service: ", cluster.VIP, *svc);
  }
  if (!cluster.PeerVIP.empty()) {
    fmt::format_to(out,
                   FMT_COMPILE("# Peer VIP Configuration\n# Peer VIP: {} Priority: {} Node: {}\n"),
                   cluster.PeerVIP, cluster.Priority, cluster.NodeIP);
    for (const auto& svc : cluster.Services) {
      AppendBlock(out, "# Virtual Service for Peer VIP: ", cluster.PeerVIP, *svc);
    }
  }
  return fmt::to_string(text);
}

Result<void> GenerateLdirectordConfig(const Context& ctx, const biz::IpvsCluster& cluster,
                                      const log::Helper& logger, fsys::FileSystem& fs) {
  auto text = RenderLdirectordConfig(cluster);
  if (!text) return Fail(text.error());
  const std::string path = cluster.LdirectordConfigDir.empty() ? kDefaultLdirectordConfigPath
                                                               : cluster.LdirectordConfigDir;
  if (auto made = fsys::MkdirAll(fs, fsys::Dir(path), kConfigDirMode); !made) {
    return Fail("创建配置目录失败: " + made.error().Text());
  }
  if (auto written = fsys::WriteFileAtomic(fs, path, *text); !written) {
    return Fail("写入ldirectord配置文件失败: " + written.error().Text());
  }
  logger.WithContext(ctx).Infof("Generated ldirectord config: {}", path);
  return {};
}

}  // namespace ravelin::data
