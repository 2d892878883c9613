#include "internal/data/ldirectord_config.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <cstddef>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

using netaddr::Family;
using netaddr::IP;

bool IsIPv6(const std::optional<IP>& ip) { return ip && ip->family == Family::kIPv6; }

// ldirectord takes an IPv6 address only in hexadecimal groups, and it works with the C
// library's text of the address: one that the C library ends in a dotted quad (all of
// ::ffff:0:0/96, the IPv4-mapped addresses, and some of ::/96) loses its port there, so
// that every such block reads as the same virtual server.
Result<void> CheckReadable(std::string_view text, const IP& ip) {
  if (ip.family != Family::kIPv6) return {};
  if (netaddr::IsIPv4Mapped(ip)) {
    return Fail(fmt::format("IPv4-mapped address {} is not supported by ldirectord", text));
  }
  if (text.find('.') != std::string_view::npos) {
    return Fail(fmt::format(
        "IPv6 address {} with an embedded IPv4 address is not supported by ldirectord", text));
  }
  if (const std::string read = netaddr::Format(ip); read.find('.') != std::string::npos) {
    return Fail(
        fmt::format("IPv6 address {}, which ldirectord reads as {}, is not supported by ldirectord",
                    text, read));
  }
  return {};
}

// The VIP and the peer VIP as addresses; the VIP is none when it is not an address, which
// only a caller that skips validation can pass.
struct VIPs {
  std::optional<IP> vip;
  std::optional<IP> peer;
};

// One ldirectord block holds addresses of one family only, and the peer blocks repeat the
// real servers of the main blocks, so every address must share the VIP's family.
Result<VIPs> CheckVIPs(const biz::IpvsCluster& cluster) {
  VIPs vips{netaddr::Parse(cluster.VIP), netaddr::Parse(cluster.PeerVIP)};
  if (!cluster.PeerVIP.empty() && !vips.peer) {
    return Fail(fmt::format("peer VIP {} is not an IP address", text::Quote(cluster.PeerVIP)));
  }
  if (vips.vip) {
    if (auto ok = CheckReadable(cluster.VIP, *vips.vip); !ok) return Fail(ok.error());
  }
  if (vips.peer) {
    if (auto ok = CheckReadable(cluster.PeerVIP, *vips.peer); !ok) return Fail(ok.error());
  }
  if (vips.vip && vips.peer && vips.vip->family != vips.peer->family) {
    return Fail(fmt::format("peer VIP {} is {} but VIP {} is {}", cluster.PeerVIP,
                            netaddr::Name(vips.peer->family), cluster.VIP,
                            netaddr::Name(vips.vip->family)));
  }
  return vips;
}

Result<void> CheckRealServers(const biz::VirtualService& svc, std::string_view vip_text,
                              const std::optional<IP>& vip) {
  for (const auto& rs : svc.RealServers) {
    // Without a colon an address is IPv4 or no address at all, which only an IPv6 VIP
    // refuses; this spares the parse of every address of a large IPv4 cluster.
    if (!IsIPv6(vip) && rs.IP.find(':') == std::string::npos) continue;
    const std::optional<IP> ip = netaddr::Parse(rs.IP);
    if (!ip) continue;
    if (auto ok = CheckReadable(rs.IP, *ip); !ok) return ok;
    if (vip && ip->family != vip->family) {
      return Fail(fmt::format("real server {} is {} but virtual service address {} is {}", rs.IP,
                              netaddr::Name(ip->family), vip_text, netaddr::Name(vip->family)));
    }
  }
  return {};
}

// "service 2 (192.0.2.10:80/tcp)", "peer service 1 ([2001:db8::11]:80/tcp)".
std::string DescribeService(std::string_view kind, size_t index, std::string_view addr, bool v6,
                            const biz::VirtualService& svc) {
  const std::string shown = v6 ? fmt::format("[{}]", addr) : std::string(addr);
  return fmt::format("{}service {} ({}:{}/{})", kind, index + 1, shown, svc.Port, svc.Protocol);
}

Error SameVirtualService(const std::string& later, const std::string& earlier) {
  return Error(fmt::format("{} is the same virtual service as {}", later, earlier));
}

// ldirectord refuses a second block with the address, port and protocol of an earlier one,
// comparing addresses as the C library writes them, so two spellings of one address clash.
// The main blocks all have the VIP, so they clash on port and protocol alone; a peer block
// clashes with its main block when the peer VIP is the VIP.
class Clashes {
 public:
  // Whether service `index` repeats an earlier one; call in list order.
  Result<void> CheckMain(const biz::IpvsCluster& c, const VIPs& vips, size_t index) {
    const biz::VirtualService& svc = c.Services[index];
    const auto [seen, added] = first_.try_emplace({svc.Port, svc.Protocol}, index);
    if (added) return {};
    const bool v6 = IsIPv6(vips.vip);
    return Fail(
        SameVirtualService(DescribeService("", index, c.VIP, v6, svc),
                           DescribeService("", seen->second, c.VIP, v6, c.Services[seen->second])));
  }

  static Result<void> CheckPeer(const biz::IpvsCluster& c, const VIPs& vips) {
    if (c.Services.empty() || !vips.peer || vips.vip != vips.peer) return {};
    const bool v6 = IsIPv6(vips.vip);
    return Fail(SameVirtualService(DescribeService("peer ", 0, c.PeerVIP, v6, c.Services[0]),
                                   DescribeService("", 0, c.VIP, v6, c.Services[0])));
  }

 private:
  std::map<std::pair<uint32_t, std::string_view>, size_t> first_;
};

Error Refused(const Error& err) {
  return Error::Wrap(ErrLdirectordRefused(), "生成ldirectord配置失败: " + err.Text()).CausedBy(err);
}

Error NotAllowed(std::string_view path) {
  return Error::Wrap(ErrLdirectordRefused(),
                     fmt::format("写入ldirectord配置文件失败: 路径不在允许的列表中: {}", path));
}

// The file is rendered into one string reserved up front, so a large cluster is written
// without regrowing (and copying) the text. The estimate, an upper bound for well-formed
// records, only sizes that reservation: the string still grows if it runs short.
constexpr size_t kGlobalLength = 256;
constexpr size_t kBlockLength = 320;  // the fixed directives and up to 10 digits per port
// "\treal6=[]: \n", a forwarding keyword and up to 10 digits each for port and weight.
constexpr size_t kRealLength = 40;
constexpr size_t kLongestIPv4 = 15;  // 255.255.255.255
constexpr size_t kLongestIPv6 = 39;  // eight groups of four

constexpr size_t kVirtualHostLength = 16;  // "\tvirtualhost=\"\"\n"

size_t EstimateCheck(const std::optional<biz::HealthCheck>& check) {
  if (!check) return 0;
  return kVirtualHostLength + check->CheckType.size() + check->Service.size() +
         check->Request.size() + check->Receive.size() + check->VirtualHost.size();
}

size_t EstimateBlock(std::string_view title, std::string_view addr, bool v6,
                     const biz::VirtualService& svc) {
  const size_t real = kRealLength + (v6 ? kLongestIPv6 : kLongestIPv4);
  return kBlockLength + title.size() + 4 * addr.size() + 3 * svc.Protocol.size() +
         svc.Scheduler.size() + EstimateCheck(svc.HealthCheck) + svc.RealServers.size() * real;
}

size_t EstimateLength(const biz::IpvsCluster& c, bool vip_v6, bool peer_v6) {
  size_t n = kGlobalLength + 3 * c.VIP.size() + 2 * c.Priority.size() + 2 * c.NodeIP.size() +
             c.PeerVIP.size();
  for (const auto& svc : c.Services) {
    n += EstimateBlock(kTitle, c.VIP, vip_v6, svc);
    if (!c.PeerVIP.empty()) n += EstimateBlock(kPeerTitle, c.PeerVIP, peer_v6, svc);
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
    out.append(rs.IP);
    out.append(after_ip);
    out.append(rs.ForwardMode);
    if (rs.Weight != 1) {
      const fmt::format_int weight(rs.Weight);
      out += ' ';
      out.append(weight.data(), weight.size());
    }
    out += '\n';
  }
}

// The health check of a block, each value the service's own or the built-in check's.
struct Check {
  std::string_view type = "negotiate";
  uint32_t port = 80;
  std::string_view service = "http";
  std::string_view request = "/service-monitor/k4w7p2d9";
  std::string_view receive = "OK";
  std::string_view virtual_host;  // none in the built-in check
};

Check CheckOf(const biz::HealthCheck& own) {
  Check check;
  if (!own.CheckType.empty()) check.type = own.CheckType;
  if (own.CheckPort != 0) check.port = own.CheckPort;
  if (!own.Service.empty()) check.service = own.Service;
  if (!own.Request.empty()) check.request = own.Request;
  if (!own.Receive.empty()) check.receive = own.Receive;
  check.virtual_host = own.VirtualHost;
  return check;
}

// Which lines a check type reads: a negotiate check (also every Nth check of a number N)
// speaks the service's protocol; a connect check needs only the port; ping, off and on need
// nothing.
bool Negotiates(std::string_view type) {
  return type != "connect" && type != "ping" && type != "off" && type != "on";
}

// The lines after the fallback: the service, the scheduler, the protocol and the check.
void AppendSchedulingAndCheck(std::string& out, const biz::VirtualService& svc) {
  auto it = std::back_inserter(out);
  if (!svc.HealthCheck) {
    // The built-in check (Check's defaults) with its values in the text: most blocks of a
    // large file, where formatting them as arguments costs several per cent of the rendering.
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
    return;
  }
  const Check check = CheckOf(*svc.HealthCheck);
  if (Negotiates(check.type)) {
    fmt::format_to(it,
                   FMT_COMPILE("\tservice={}\n"
                               "\tscheduler={}\n"
                               "\tprotocol={}\n"
                               "\tchecktype={}\n"
                               "\tcheckport={}\n"
                               "\trequest=\"{}\"\n"
                               "\treceive=\"{}\"\n"),
                   check.service, svc.Scheduler, svc.Protocol, check.type, check.port,
                   check.request, check.receive);
    if (!check.virtual_host.empty()) {
      fmt::format_to(it, FMT_COMPILE("\tvirtualhost=\"{}\"\n"), check.virtual_host);
    }
  } else {
    fmt::format_to(it, FMT_COMPILE("\tscheduler={}\n\tprotocol={}\n\tchecktype={}\n"),
                   svc.Scheduler, svc.Protocol, check.type);
    if (check.type == "connect") fmt::format_to(it, FMT_COMPILE("\tcheckport={}\n"), check.port);
  }
  out += '\n';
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
  AppendSchedulingAndCheck(out, svc);
  return written;
}

}  // namespace

const Error& ErrLdirectordRefused() {
  static const Error* err = new Error("the definition or its path is refused");
  return *err;
}

Result<std::string> RenderLdirectordConfig(const biz::IpvsCluster& cluster) {
  auto vips = CheckVIPs(cluster);
  if (!vips) return Fail(Refused(vips.error()));
  const bool has_peer = !cluster.PeerVIP.empty();
  const bool vip_v6 = IsIPv6(vips->vip);
  const bool peer_v6 = IsIPv6(vips->peer);
  std::string text;
  text.reserve(EstimateLength(cluster, vip_v6, peer_v6));
  AppendGlobal(text, cluster);
  Clashes clashes;
  std::vector<Span> reals;
  reals.reserve(cluster.Services.size());
  for (size_t i = 0; i < cluster.Services.size(); ++i) {
    const biz::VirtualService& svc = cluster.Services[i];
    // Each service is checked just before its block is rendered, while its records are in
    // the cache; a refusal discards the partial text.
    if (auto ok = clashes.CheckMain(cluster, *vips, i); !ok) return Fail(Refused(ok.error()));
    if (auto ok = CheckRealServers(svc, cluster.VIP, vips->vip); !ok) {
      return Fail(Refused(ok.error()));
    }
    reals.push_back(AppendBlock(text, kTitle, cluster.VIP, vip_v6, svc, std::nullopt));
  }
  if (has_peer) {
    if (auto ok = Clashes::CheckPeer(cluster, *vips); !ok) return Fail(Refused(ok.error()));
    fmt::format_to(std::back_inserter(text),
                   FMT_COMPILE("# Peer VIP Configuration\n# Peer VIP: {} Priority: {} Node: {}\n"),
                   cluster.PeerVIP, cluster.Priority, cluster.NodeIP);
    // A VIP that is no address at all takes the IPv4 directives while its peer may not.
    const bool same_lines = peer_v6 == vip_v6;
    for (size_t i = 0; i < cluster.Services.size(); ++i) {
      AppendBlock(text, kPeerTitle, cluster.PeerVIP, peer_v6, cluster.Services[i],
                  same_lines ? std::optional(reals[i]) : std::nullopt);
    }
  }
  return text;
}

Result<LdirectordFile> CheckLdirectordConfig(const biz::IpvsCluster& cluster,
                                             const fsys::AllowedPaths* allowed) {
  auto text = RenderLdirectordConfig(cluster);
  if (!text) return Fail(text.error());
  std::string path = LdirectordConfigPath(cluster);
  if (allowed != nullptr && !allowed->Names(path)) return Fail(NotAllowed(path));
  return LdirectordFile{std::move(path), std::move(*text)};
}

Result<LdirectordFile> GenerateLdirectordConfig(const Context& ctx, const biz::IpvsCluster& cluster,
                                                const log::Helper& logger, fsys::FileSystem& fs,
                                                const fsys::AllowedPaths* allowed) {
  // Before the directories are made: a refused path makes none.
  auto file = CheckLdirectordConfig(cluster, allowed);
  if (!file) return Fail(file.error());
  const std::string& path = file->path;
  if (auto made = fsys::MkdirAll(fs, fsys::Dir(path), kConfigDirMode); !made) {
    return Fail(made.error().Prefixed("创建配置目录失败: "));
  }
  auto written = fsys::WriteFileAtomic(fs, path, file->text, allowed);
  if (!written) {
    if (written.error().Is(fsys::ErrNotAllowed())) return Fail(NotAllowed(path));
    return Fail(written.error().Prefixed("写入ldirectord配置文件失败: "));
  }
  const log::Helper log = logger.WithContext(ctx);
  // The new text is in place and ldirectord reads it, with or without a reload: the reload
  // goes ahead.
  if (written->unsynced) {
    log.Warnf("Failed to sync the directory of ldirectord config {}: {}", path,
              written->unsynced->Text());
  }
  log.Infof("Generated ldirectord config: {}", path);
  return file;
}

}  // namespace ravelin::data
