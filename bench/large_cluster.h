#pragma once
// The large cluster of the benchmarks: 1000 services of 100 real servers each, with a peer
// VIP. Weights are mostly 1 (printed without a weight) with others in between; the three
// forwarding methods and both protocols in turn.

#include <string>

#include "ipvs/v1/ipvs.pb.h"

namespace ravelin::bench {

inline constexpr int kLargeServices = 1000;
inline constexpr int kLargeRealServers = 100;

inline ipvs::v1::CreateIpvsClusterRequest LargeCluster(const std::string& path) {
  ipvs::v1::CreateIpvsClusterRequest req;
  ipvs::v1::IpvsCluster* c = req.mutable_cluster();
  c->set_vip("192.0.2.10");
  c->set_peer_vip("192.0.2.11");
  c->set_priority("master");
  c->set_node_ip("198.51.100.21");
  c->set_peer_ip("198.51.100.22");
  c->set_ldirectord_config_dir(path);
  static constexpr ipvs::v1::ForwardMode kModes[] = {ipvs::v1::DSR, ipvs::v1::MASQ, ipvs::v1::TUN};
  for (int s = 0; s < kLargeServices; ++s) {
    ipvs::v1::VirtualService* svc = c->add_services();
    svc->set_port(static_cast<uint32_t>(10000 + s));
    svc->set_protocol(s % 2 == 0 ? ipvs::v1::TCP : ipvs::v1::UDP);
    svc->set_scheduler(s % 3 == 0 ? "wrr" : "wlc");
    for (int r = 0; r < kLargeRealServers; ++r) {
      ipvs::v1::RealServer* rs = svc->add_real_servers();
      rs->set_ip("10." + std::to_string(s / 250) + "." + std::to_string(s % 250) + "." +
                 std::to_string(r + 1));
      rs->set_weight(r % 3 == 0 ? static_cast<uint32_t>(r % 50 + 1) : 1);
      rs->set_forward_mode(kModes[(s + r) % 3]);
    }
  }
  return req;
}

}  // namespace ravelin::bench
