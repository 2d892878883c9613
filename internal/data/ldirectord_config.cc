#include "internal/data/ldirectord_config.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <cctype>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/fsys/mkdir_all.h"
#include "pkg/fsys/path.h"
#include "pkg/fsys/write_file.h"
#include "pkg/netaddr/ip.h"
#include "pkg/text/quote.h"

namespace ravelin::data {
namespace {

constexpr mode_t kConfigDirMode = 0755;
constexpr std::string_view kTitle = "# Virtual Service: ";
constexpr std::string_view kPeerTitle = "# Virtual Service for Peer VIP: ";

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
Result<void> CheckVIPs(const biz::IpvsCluster& cluster) {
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
  return {};
}

Result<void> CheckRealServers(const biz::VirtualService& svc, std::string_view vip,
                              std::string_view vip_family) {
  for (const auto& rs : svc.RealServers) {
    // Without a colon an address is IPv4 or no address at all, which only an IPv6 VIP
    // refuses; this spares the full parse of every address of a large IPv4 cluster.
    if (vip_family != "IPv6" && rs->IP.find(':') == std::string::npos) continue;
    const std::string_view family = Family(rs->IP);
    if (auto ok = CheckHexOnly(rs->IP, family); !ok) return ok;
    if (!vip_family.empty() && !family.empty() && family != vip_family) {
      return Fail(fmt::format("real server {} is {} but virtual service address {} is {}", rs->IP,
                              family, vip, vip_family));
    }
  }
  return {};
}

std::string Refused(const Error& err) { return "生成ldirectord配置失败: " + err.Text(); }

// The file is rendered into one string reserved up front, so a large cluster is written
// without regrowing (and copying) the text. The estimate, an upper bound for well-formed
// records, only sizes that reservation: the string still grows if it runs short.
constexpr size_t kGlobalLength = 256;
constexpr size_t kBlockLength = 320;  // the fixed directives and up to 10 digits per port
// "\treal6=[]: \n", a forwarding keyword and up to 10 digits each for port and weight.
constexpr size_t kRealLength = 40;
constexpr size_t kLongestIPv4 = 15;  // 255.255.255.255
constexpr size_t kLongestIPv6 = 39;  // eight groups of four

size_t EstimateBlock(std::string_view title, std::string_view addr, bool v6,
                     const biz::VirtualService& svc) {
  const size_t real = kRealLength + (v6 ? kLongestIPv6 : kLongestIPv4);
  return kBlockLength + title.size() + 4 * addr.size() + 3 * svc.Protocol.size() +
         svc.Scheduler.size() + svc.RealServers.size() * real;
}

size_t EstimateLength(const biz::IpvsCluster& c, bool vip_v6, bool peer_v6) {
  size_t n = kGlobalLength + 3 * c.VIP.size() + 2 * c.Priority.size() + 2 * c.NodeIP.size() +
             c.PeerVIP.size();
  for (const auto& svc : c.Services) {
    n += EstimateBlock(kTitle, c.VIP, vip_v6, *svc);
    if (!c.PeerVIP.empty()) n += EstimateBlock(kPeerTitle, c.PeerVIP, peer_v6, *svc);
  }
  return n;
}

void AppendGlobal(std::string& out, const biz::IpvsCluster& c) {
  fmt::format_to(std::back_inserter(out),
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

// The real-server lines, the bulk of a large file: plain appends, with everything after the
// address that every line of the block shares put together once.
void AppendRealServers(std::string& out, bool v6, std::string_view port,
                       const biz::VirtualService& svc) {
  const std::string_view lead = v6 ? "\treal6=[" : "\treal=";
  std::string after_ip(v6 ? "]:" : ":");
  after_ip.append(port);
  after_ip += ' ';
  for (const auto& rs : svc.RealServers) {
    out.append(lead);
    out.append(rs->IP);
    out.append(after_ip);
    out.append(rs->ForwardMode);
    if (rs->Weight != 1) {
      const fmt::format_int weight(rs->Weight);
      out += ' ';
      out.append(weight.data(), weight.size());
    }
    out += '\n';
  }
}

// Where a block's real-server lines lie in the text.
struct Span {
  size_t begin;
  size_t size;
};

// One service block on `addr`. ldirectord takes IPv6 only in its own bracketed directives.
// When `reals` is given, the real-server lines are copied from that part of `out` (a peer
// block repeats the lines of its main block). Gives where this block's lines are.
Span AppendBlock(std::string& out, std::string_view title, std::string_view addr, bool v6,
                 const biz::VirtualService& svc, std::optional<Span> reals) {
  const fmt::format_int port_digits(svc.Port);
  const std::string_view port(port_digits.data(), port_digits.size());
  auto it = std::back_inserter(out);
  fmt::format_to(it, FMT_COMPILE("{}{}:{}/{}\n"), title, addr, port, svc.Protocol);
  if (v6) {
    fmt::format_to(it, FMT_COMPILE("virtual6=[{}]:{}\n"), addr, port);
  } else {
    fmt::format_to(it, FMT_COMPILE("virtual={}:{}\n"), addr, port);
  }
  fmt::format_to(it, FMT_COMPILE("\tservicename={}_{}_{}\n"), addr, port, svc.Protocol);
  fmt::format_to(it, FMT_COMPILE("\tcomment=\"{} - {}/{}\"\n"), addr, port, svc.Protocol);
  const size_t begin = out.size();
  if (reals) {
    out.append(out, reals->begin, reals->size);
  } else {
    AppendRealServers(out, v6, port, svc);
  }
  const Span written{begin, out.size() - begin};
  if (v6) {
    fmt::format_to(it, FMT_COMPILE("\tfallback6=[::1]:{} gate\n"), port);
  } else {
    fmt::format_to(it, FMT_COMPILE("\tfallback=127.0.0.1:{} gate\n"), port);
  }
  fmt::format_to(it,
                 FMT_COMPILE("\tservice=http\n"
                             "\tscheduler={}\n"
                             "\tprotocol={}\n"
                             "\tchecktype=negotiate\n"
                             "\tcheckport=80\n"
                             "\trequest=\"/service-monitor/k4w7p2d9\"\n"
                             "\treceive=\"OK\"\n"
                             "\n"),
                 svc.Scheduler, svc.Protocol);
  return written;
}

}  // namespace

Result<std::string> RenderLdirectordConfig(const biz::IpvsCluster& cluster) {
  if (auto ok = CheckVIPs(cluster); !ok) return Fail(Refused(ok.error()));
  const bool has_peer = !cluster.PeerVIP.empty();
  const std::string_view vip_family = Family(cluster.VIP);
  const bool vip_v6 = vip_family == "IPv6";
  const bool peer_v6 = Family(cluster.PeerVIP) == "IPv6";
  std::string text;
  text.reserve(EstimateLength(cluster, vip_v6, peer_v6));
  AppendGlobal(text, cluster);
  std::vector<Span> reals;
  reals.reserve(cluster.Services.size());
  for (const auto& svc : cluster.Services) {
    // Each service is checked just before its block is rendered, while its records are in
    // the cache; a refusal discards the partial text.
    if (auto ok = CheckRealServers(*svc, cluster.VIP, vip_family); !ok) {
      return Fail(Refused(ok.error()));
    }
    reals.push_back(AppendBlock(text, kTitle, cluster.VIP, vip_v6, *svc, std::nullopt));
  }
  if (has_peer) {
    fmt::format_to(std::back_inserter(text),
                   FMT_COMPILE("# Peer VIP Configuration\n# Peer VIP: {} Priority: {} Node: {}\n"),
                   cluster.PeerVIP, cluster.Priority, cluster.NodeIP);
    // A VIP that is no address at all takes the IPv4 directives while its peer may not.
    const bool same_lines = peer_v6 == vip_v6;
    for (size_t i = 0; i < cluster.Services.size(); ++i) {
      AppendBlock(text, kPeerTitle, cluster.PeerVIP, peer_v6, *cluster.Services[i],
                  same_lines ? std::optional(reals[i]) : std::nullopt);
    }
  }
  return text;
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
