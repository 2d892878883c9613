/*
 * Copies clusters field by field between the protobuf message and the domain record, in both
 * directions. Each direction works down from the cluster through its services to their real
 * servers and optional health check, keeping list order. Enum values and keywords are translated
 * by the four convert functions, which fall back to a default instead of failing, so a round trip
 * can replace an unspecified enum with a declared one.
 */
#include "internal/biz/ipvs.h"

#include <memory>

#include "ipvs/v1/ipvs.pb.h"

namespace ravelin::biz {
namespace {

HealthCheck HealthCheckFromProtobuf(const ipvs::v1::HealthCheck& msg) {
  // The values are matched to the members of HealthCheck by position; swapping two neighbouring
  // texts, here or in the struct, would still compile and mix them up.
  return HealthCheck{msg.check_type(), msg.check_port(), msg.service(),
                     msg.request(),    msg.receive(),    msg.virtual_host()};
}

void HealthCheckToProtobuf(const HealthCheck& check, ipvs::v1::HealthCheck& msg) {
  msg.set_check_type(check.CheckType);
  msg.set_check_port(check.CheckPort);
  msg.set_service(check.Service);
  msg.set_request(check.Request);
  msg.set_receive(check.Receive);
  msg.set_virtual_host(check.VirtualHost);
}

VirtualService ServiceFromProtobuf(const ipvs::v1::VirtualService& msg) {
  VirtualService svc;
  svc.Port = msg.port();
  svc.Protocol = convertProtocol(msg.protocol());
  svc.Scheduler = msg.scheduler();
  svc.RealServers.reserve(static_cast<size_t>(msg.real_servers_size()));
  for (const ipvs::v1::RealServer& rs : msg.real_servers()) {
    svc.RealServers.emplace_back(rs.ip(), rs.weight(), convertForwardMode(rs.forward_mode()));
  }
  // Presence decides, not content: a check message with no fields set still gives a HealthCheck,
  // while an absent one leaves the optional empty.
  if (msg.has_health_check()) svc.HealthCheck = HealthCheckFromProtobuf(msg.health_check());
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
  for (const RealServer& rs : svc.RealServers) RealServerToProtobuf(rs, *msg.add_real_servers());
  // mutable_health_check() creates the submessage even if each text is empty and the port 0, so a
  // given but empty check stays distinct from none.
  if (svc.HealthCheck) HealthCheckToProtobuf(*svc.HealthCheck, *msg.mutable_health_check());
}

}  // namespace

Protocol convertProtocol(ipvs::v1::Protocol protocol) {
  // Unspecified and undeclared numbers become "tcp" here, so the record does not show that the
  // protocol was left open.
  return protocol == ipvs::v1::UDP ? kUDP : kTCP;
}

ForwardMode convertForwardMode(ipvs::v1::ForwardMode mode) {
  switch (mode) {
    case ipvs::v1::TUN:
      return kIPIP;
    case ipvs::v1::MASQ:
      return kMasq;
    // Takes in DSR, the unspecified value and undeclared numbers: 9, for example, gives "gate".
    default:
      return kGate;
  }
}

ipvs::v1::Protocol convertProtocolToPB(const Protocol& protocol) {
  return protocol == kUDP ? ipvs::v1::UDP : ipvs::v1::TCP;
}

ipvs::v1::ForwardMode convertForwardModeToPB(const ForwardMode& mode) {
  // TUN and "ipip" name the same mode on the two sides; the text "tun" matches neither test and
  // ends as DSR.
  if (mode == kIPIP) return ipvs::v1::TUN;
  if (mode == kMasq) return ipvs::v1::MASQ;
  return ipvs::v1::DSR;
}

IpvsCluster ConvertFromProtobuf(const ipvs::v1::IpvsCluster* msg) {
  IpvsCluster cluster;
  // A request without a cluster ends here with empty texts and no services; refusing it is left to
  // validation.
  if (msg == nullptr) return cluster;
  cluster.VIP = msg->vip();
  cluster.PeerVIP = msg->peer_vip();
  cluster.Priority = msg->priority();
  cluster.NodeIP = msg->node_ip();
  cluster.PeerIP = msg->peer_ip();
  cluster.LdirectordConfigDir = msg->ldirectord_config_dir();
  cluster.Services.reserve(msg->services_size());
  for (const auto& svc : msg->services()) cluster.Services.push_back(ServiceFromProtobuf(svc));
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
  for (const VirtualService& svc : cluster.Services) ServiceToProtobuf(svc, *msg->add_services());
  return msg;
}

}  // namespace ravelin::biz
