#pragma once
// The cluster domain records. Protocol and forwarding method are held as the ldirectord
// keywords ("tcp", "udp"; "gate", "ipip", "masq") so the renderer prints them unchanged.
// Texts are kept byte for byte as received: nothing here trims or normalises.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ipvs::v1 {
class IpvsCluster;
enum Protocol : int;
enum ForwardMode : int;
}  // namespace ipvs::v1

namespace ravelin::biz {

using Protocol = std::string;
using ForwardMode = std::string;

// The keywords, shared by the conversions and the validation.
inline constexpr char kTCP[] = "tcp";
inline constexpr char kUDP[] = "udp";
inline constexpr char kGate[] = "gate";
inline constexpr char kIPIP[] = "ipip";
inline constexpr char kMasq[] = "masq";

struct RealServer {
  std::string IP;
  uint32_t Weight = 0;
  biz::ForwardMode ForwardMode;
};

// ldirectord's check of the real servers of one service, in its own words (checktype,
// checkport, service, request, receive, virtualhost). An empty text or a port of 0 is not
// given: the renderer keeps the line of the built-in check there.
struct HealthCheck {
  std::string CheckType;
  uint32_t CheckPort = 0;
  std::string Service;
  std::string Request;
  std::string Receive;
  std::string VirtualHost;
};

struct VirtualService {
  uint32_t Port = 0;
  biz::Protocol Protocol;
  std::string Scheduler;
  std::vector<RealServer> RealServers;
  // None: the built-in check, exactly as a service without this field has always had.
  std::optional<biz::HealthCheck> HealthCheck;
};

struct IpvsCluster {
  std::string VIP;
  std::string PeerVIP;
  std::string Priority;
  std::string NodeIP;
  std::string PeerIP;
  std::vector<VirtualService> Services;
  std::string LdirectordConfigDir;
};

// Message to record; an absent message (nullptr) gives an empty record. Never fails.
IpvsCluster ConvertFromProtobuf(const ipvs::v1::IpvsCluster* msg);
// Record to message. Never fails.
std::unique_ptr<ipvs::v1::IpvsCluster> ConvertToProtobuf(const IpvsCluster& cluster);

// The keyword mappings behind the conversions. Each is total: any enum number, declared or
// not, maps to a keyword ("tcp" unless UDP, "gate" unless TUN or MASQ), and any text maps
// to an enum value (exact, case-sensitive match; TCP and DSR otherwise).
Protocol convertProtocol(ipvs::v1::Protocol protocol);
ForwardMode convertForwardMode(ipvs::v1::ForwardMode mode);
ipvs::v1::Protocol convertProtocolToPB(const Protocol& protocol);
ipvs::v1::ForwardMode convertForwardModeToPB(const ForwardMode& mode);

}  // namespace ravelin::biz
