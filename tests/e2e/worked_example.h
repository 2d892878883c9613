#pragma once
// The worked example cluster as clients send it, and the files it must give; and clusters of
// any size.

#include <fmt/format.h>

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

// A create request for a cluster with a peer VIP and `services` services of `real_servers` real
// servers each, written to `file`: about 70 bytes of file per real server.
inline std::string ClusterRequest(const std::string& file, int services, int real_servers) {
  std::string body =
      R"({"cluster":{"vip":"192.0.2.10","peer_vip":"192.0.2.11","node_ip":"198.51.100.21",)"
      R"("services":[)";
  for (int s = 0; s < services; ++s) {
    if (s > 0) body += ',';
    body += fmt::format(R"({{"port":{},"protocol":"{}","scheduler":"wlc","real_servers":[)",
                        10000 + s, s % 2 == 0 ? "TCP" : "UDP");
    for (int r = 0; r < real_servers; ++r) {
      if (r > 0) body += ',';
      body +=
          fmt::format(R"({{"ip":"10.{}.{}.{}","weight":{}}})", s / 250, s % 250, r + 1, r % 50 + 1);
    }
    body += "]}";
  }
  return body + R"(],"ldirectord_config_dir":")" + file + R"("}})";
}

}  // namespace ravelin::e2e
