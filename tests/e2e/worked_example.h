#pragma once
// The worked example cluster as clients send it, and the files it must give.

#include <string>

#include "tests/e2e/harness.h"

namespace ravelin::e2e {

inline const std::string kWorkedExampleFile =
    kSourceDir + "/internal/data/testdata/worked_example.cf";
inline const std::string kWorkedExamplePeerFile =
    kSourceDir + "/internal/data/testdata/worked_example_peer.cf";

// A create request for the worked example, written to `file`, leaving the agent to fill in
// the priority, a scheduler, weights and forwarding methods.
inline std::string WorkedExampleRequest(const std::string& file) {
  return R"({"cluster":{"vip":"192.0.2.10","priority":"","node_ip":"198.51.100.21",)"
         R"("peer_ip":"198.51.100.22","services":[)"
         R"({"port":80,"protocol":"TCP","scheduler":"wrr","real_servers":[)"
         R"({"ip":"198.51.100.31","weight":0},)"
         R"({"ip":"198.51.100.32","weight":5,"forward_mode":"DSR"}]},)"
         R"({"port":53,"protocol":"UDP","real_servers":[{"ip":"198.51.100.33","forward_mode":"TUN"}]}],)"
         R"("ldirectord_config_dir":")" +
         file + R"("}})";
}

// The same cluster with the peer VIP 192.0.2.11, in the other spelling of the keys and with
// numbers in their other accepted forms.
inline std::string WorkedExampleWithPeerRequest(const std::string& file) {
  return R"({"cluster":{"vip":"192.0.2.10","peerVip":"192.0.2.11","priority":"master",)"
         R"("nodeIp":"198.51.100.21","peerIp":"198.51.100.22","services":[)"
         R"({"port":"80","protocol":1,"scheduler":"wrr","realServers":[)"
         R"({"ip":"198.51.100.31","weight":1,"forwardMode":"DSR"},)"
         R"({"ip":"198.51.100.32","weight":5.0}]},)"
         R"({"port":53,"protocol":"UDP","scheduler":"rr","realServers":[)"
         R"({"ip":"198.51.100.33","forwardMode":2}]}],)"
         R"("ldirectordConfigDir":")" +
         file + R"("}})";
}

}  // namespace ravelin::e2e
