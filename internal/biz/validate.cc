#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "internal/biz/ipvs.h"
#include "internal/biz/ipvs_usecase.h"
#include "pkg/netaddr/ip.h"
#include "pkg/text/quote.h"

namespace ravelin::biz {
namespace {

// The order shows in the error text, which prints the list as "rr, wrr, lc, wlc, sh, dh".
constexpr std::array<std::string_view, 6> kSchedulers = {"rr", "wrr", "lc", "wlc", "sh", "dh"};
constexpr std::array<std::string_view, 3> kForwardModes = {kGate, kIPIP, kMasq};

constexpr uint32_t kMaxPort = 65535;

// ldirectord's check types and services, as its manual lists them. "external" and
// "external-perl" are left out: they run a command that a definition has no field for.
constexpr std::array<std::string_view, 5> kCheckTypes = {"negotiate", "connect", "ping", "off",
                                                         "on"};
constexpr std::array<std::string_view, 21> kCheckServices = {
    "dns",  "ftp",   "http",   "https",     "http_proxy", "imap",   "imaps",
    "ldap", "ldaps", "mysql",  "nntp",      "none",       "oracle", "pgsql",
    "pop",  "pops",  "radius", "simpletcp", "sip",        "smtp",   "submission"};

// A check type of a number N combines the two: a negotiate check after every N connects.
// Written as ldirectord reads it back: decimal digits, no sign, no leading zero.
bool IsConnectCount(std::string_view text) {
  if (text.empty() || text[0] == '0') return false;
  uint32_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size();
}

// ldirectord reads each directive up to the line's end, takes a double quote as the end of a
// quoted value, cuts the line at "#" and turns tabs into blanks: a text holding any of these
// would end its line early, smuggle in a directive, or be read as something else.
bool FitsOneQuotedLine(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '"' || c == '#') return false;
  }
  return true;
}

Result<void> CheckText(std::string_view what, std::string_view text) {
  if (FitsOneQuotedLine(text)) return {};
  return Fail(fmt::format("无效的{}: {}，不能包含控制字符、双引号或#", what, text::Quote(text)));
}

Error Invalid(std::string_view detail) {
  const Error& sentinel = ErrIpvsClusterInvalid();
  return Error::Wrap(sentinel, fmt::format("{}: {}", sentinel.Text(), detail));
}

// The refusal wraps the sentinel alone; the error that says which part was wrong stays
// behind it as its cause.
Error Invalid(const Error& detail) { return Invalid(detail.Text()).CausedBy(detail); }

}  // namespace

const Error& ErrIpvsClusterInvalid() {
  // Created on the first call and never freed, so the reference stays valid through static
  // destruction. Callers must compare against this one object, as another Error with the same text
  // does not match it.
  static const Error* err = new Error("invalid IPVS cluster configuration");
  return *err;
}

Result<void> IpvsUsecase::validateCluster(IpvsCluster& cluster) {
  if (cluster.VIP.empty()) return Fail(Invalid("VIP不能为空"));
  if (!netaddr::IsIPAddress(cluster.VIP)) {
    return Fail(Invalid(fmt::format("无效的VIP地址: {}", cluster.VIP)));
  }
  if (cluster.NodeIP.empty()) return Fail(Invalid("NodeIP不能为空"));
  if (!netaddr::IsIPAddress(cluster.NodeIP)) {
    return Fail(Invalid(fmt::format("无效的NodeIP地址: {}", cluster.NodeIP)));
  }
  if (cluster.Priority.empty()) cluster.Priority = "master";
  if (cluster.Priority != "master" && cluster.Priority != "backup") {
    return Fail(Invalid("无效的优先级，必须是master或backup"));
  }
  if (cluster.Services.empty()) return Fail(Invalid("至少需要配置一个虚拟服务"));
  for (size_t i = 0; i < cluster.Services.size(); ++i) {
    if (auto ok = validateVirtualService(cluster.Services[i]); !ok) {
      return Fail(Invalid(ok.error().Prefixed(fmt::format("服务{}配置错误: ", i + 1))));
    }
  }
  return {};
}

Result<void> IpvsUsecase::validateVirtualService(VirtualService& service) {
  if (service.Port == 0 || service.Port > kMaxPort) {
    return Fail(fmt::format("无效的端口号: {}", service.Port));
  }
  if (service.Protocol != kTCP && service.Protocol != kUDP) {
    return Fail(fmt::format("无效的协议: {}，支持tcp或udp", service.Protocol));
  }
  if (service.Scheduler.empty()) service.Scheduler = "rr";
  if (!contains(kSchedulers, service.Scheduler)) {
    return Fail(fmt::format("无效的调度算法: {}，支持: {}", service.Scheduler,
                            fmt::join(kSchedulers, ", ")));
  }
  if (service.RealServers.empty()) return Fail("至少需要配置一个真实服务器");
  for (size_t i = 0; i < service.RealServers.size(); ++i) {
    if (auto ok = validateRealServer(service.RealServers[i]); !ok) {
      return Fail(ok.error().Prefixed(fmt::format("真实服务器{}配置错误: ", i + 1)));
    }
  }
  if (!service.HealthCheck) return {};
  if (auto ok = validateHealthCheck(*service.HealthCheck); !ok) {
    return Fail(ok.error().Prefixed("健康检查配置错误: "));
  }
  return {};
}

Result<void> IpvsUsecase::validateHealthCheck(const HealthCheck& check) {
  if (!check.CheckType.empty() && !contains(kCheckTypes, check.CheckType) &&
      !IsConnectCount(check.CheckType)) {
    return Fail(fmt::format("无效的检查类型: {}，支持: {}或1到4294967295的整数", check.CheckType,
                            fmt::join(kCheckTypes, ", ")));
  }
  if (check.CheckPort > kMaxPort) return Fail(fmt::format("无效的检查端口号: {}", check.CheckPort));
  if (!check.Service.empty() && !contains(kCheckServices, check.Service)) {
    return Fail(fmt::format("无效的检查服务: {}，支持: {}", check.Service,
                            fmt::join(kCheckServices, ", ")));
  }
  if (auto ok = CheckText("检查请求", check.Request); !ok) return ok;
  if (auto ok = CheckText("检查应答", check.Receive); !ok) return ok;
  return CheckText("检查虚拟主机", check.VirtualHost);
}

Result<void> IpvsUsecase::validateRealServer(RealServer& server) {
  if (server.IP.empty()) return Fail("真实服务器IP不能为空");
  if (!netaddr::IsIPAddress(server.IP)) {
    return Fail(fmt::format("无效的真实服务器IP地址: {}", server.IP));
  }
  // Zero counts as unset, so a server cannot be given weight 0: it becomes 1.
  if (server.Weight == 0) server.Weight = 1;
  if (server.ForwardMode.empty()) server.ForwardMode = kGate;
  if (!contains(kForwardModes, server.ForwardMode)) {
    return Fail(fmt::format("无效的转发模式: {}", server.ForwardMode));
  }
  return {};
}

Result<void> IpvsUsecase::validateLimits(const IpvsCluster& cluster, const Limits& limits) {
  const size_t services = cluster.Services.size();
  if (limits.max_services && services > *limits.max_services) {
    return Fail(
        Invalid(fmt::format("虚拟服务数量超过上限: {} > {}", services, *limits.max_services)));
  }
  if (!limits.max_real_servers) return {};
  size_t real_servers = 0;
  for (const auto& service : cluster.Services) real_servers += service.RealServers.size();
  if (real_servers > *limits.max_real_servers) {
    return Fail(Invalid(
        fmt::format("真实服务器总数超过上限: {} > {}", real_servers, *limits.max_real_servers)));
  }
  return {};
}

bool IpvsUsecase::contains(std::span<const std::string_view> list, std::string_view item) {
  for (std::string_view entry : list) {
    if (entry == item) return true;
  }
  return false;
}

}  // namespace ravelin::biz
