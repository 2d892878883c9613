/*
 * Converts cluster definitions between protobuf messages and this package's records, in both
 * directions. The cluster functions convert each service, and those convert each real server,
 * keeping list order. Strings and numbers are copied as they are, without validation or defaults.
 * Enum values outside the handled ones fall back to TCP and to kGate or DSR, so an unrecognized
 * value does not survive a round trip.
 */
#include "internal/biz/ipvs.h"

#include <memory>

#include "ipvs/v1/ipvs.pb.h"

namespace ravelin::biz {
namespace {

std::shared_ptr<VirtualService> ServiceFromProtobuf(const ipvs::v1::VirtualService& msg) {
  auto svc = std::make_shared<VirtualService>();
  svc->Port = msg.port();
  svc->Protocol = convertProtocol(msg.protocol());
  svc->Scheduler = msg.scheduler();
  const int count = msg.real_servers_size();
  if (count == 0) return svc;
  // A service's real servers are made in one block, each pointer sharing the block's count:
  // one allocation per service rather than one per server, for clusters of many thousands.
  auto block = std::make_shared<RealServer[]>(static_cast<size_t>(count));
  svc->RealServers.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const ipvs::v1::RealServer& from = msg.real_servers(i);
    RealServer& rs = block[i];
    rs.IP = from.ip();
    rs.Weight = from.weight();
    rs.ForwardMode = convertForwardMode(from.forward_mode());
    // The aliasing constructor points at one element but shares ownership of the whole block, so a
    // single server kept elsewhere keeps the memory of all its siblings alive.
    svc->RealServers.emplace_back(block, &rs);
  }
  return svc;
}

void RealServerToProtobuf(const RealServer& rs, ipvs::v1::RealServer& msg) {
  msg.set_ip(rs.IP);
  msg.set_weight(rs.Weight);
  msg.set_forward_mode(convertForwardModeToPB(rs.ForwardMode));
}

void ServiceToProtobuf(const VirtualService& svc, ipvs::v1::VirtualService& msg) {
  msg.set_port(svc.Port);
  msg.set_protocol(convertProtocolToPB(svc.Protocol));
  msg.set_scheduler(svc.Scheduler);
  // Each pointer is dereferenced unchecked, so RealServers must hold no null entries.
  for (const auto& rs : svc.RealServers) RealServerToProtobuf(*rs, *msg.add_real_servers());
}

}  // namespace

Protocol convertProtocol(ipvs::v1::Protocol protocol) {
  // Anything other than UDP becomes TCP, unrecognized numbers included.
  return protocol == ipvs::v1::UDP ? kUDP : kTCP;
}

ForwardMode convertForwardMode(ipvs::v1::ForwardMode mode) {
  switch (mode) {
    case ipvs::v1::TUN:
      return kIPIP;
    case ipvs::v1::MASQ:
      return kMasq;
    // DSR arrives here together with any number the enum does not name, which a proto3 field can
    // hold.
    default:
      return kGate;
  }
}

ipvs::v1::Protocol convertProtocolToPB(const Protocol& protocol) {
  return protocol == kUDP ? ipvs::v1::UDP : ipvs::v1::TCP;
}

ipvs::v1::ForwardMode convertForwardModeToPB(const ForwardMode& mode) {
  if (mode == kIPIP) return ipvs::v1::TUN;
  if (mode == kMasq) return ipvs::v1::MASQ;
  return ipvs::v1::DSR;
}

std::shared_ptr<IpvsCluster> ConvertFromProtobuf(const ipvs::v1::IpvsCluster* msg) {
  auto cluster = std::make_shared<IpvsCluster>();
  // A missing message gives an empty record, not a null pointer, so callers can dereference the
  // result without a check.
  if (msg == nullptr) return cluster;
  cluster->VIP = msg->vip();
  cluster->PeerVIP = msg->peer_vip();
  cluster->Priority = msg->priority();
  cluster->NodeIP = msg->node_ip();
  cluster->PeerIP = msg->peer_ip();
  cluster->LdirectordConfigDir = msg->ldirectord_config_dir();
  cluster->Services.reserve(msg->services_size());
  for (const auto& svc : msg->services()) cluster->Services.push_back(ServiceFromProtobuf(svc));
  return cluster;
}

std::unique_ptr<ipvs::v1::IpvsCluster> ConvertToProtobuf(const IpvsCluster& cluster) {
  auto msg = std::make_unique<ipvs::v1::IpvsCluster>();
  msg->set_vip(cluster.VIP);
  msg->set_peer_vip(cluster.PeerVIP);
  msg->set_priority(cluster.Priority);
  msg->set_node_ip(cluster.NodeIP);
  msg->set_peer_ip(cluster.PeerIP);
  msg->set_ldirectord_config_dir(cluster.LdirectordConfigDir);
  // As with real servers, a null entry in Services is not allowed.
  for (const auto& svc : cluster.Services) ServiceToProtobuf(*svc, *msg->add_services());
  return msg;
}

}  // namespace ravelin::biz
