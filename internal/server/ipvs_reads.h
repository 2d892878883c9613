#pragma once
// Where the cluster reads (get and list) of both servers run.

#include "conf/conf.pb.h"
#include "pkg/transport/transport.h"

namespace ravelin::server {

// Without data.state_dir a read answers from nothing it holds, at once, so it stays on the
// transport's thread. With it, a read encodes the clusters kept, megabytes for a large one,
// which would hold up every connection of that thread (the probe among them): it runs on the
// pool's serving lane, never on the lane of the applies.
inline transport::Dispatch IpvsReads(const conf::Data& data) {
  return data.state_dir().empty() ? transport::Dispatch::kInline : transport::Dispatch::kServe;
}

}  // namespace ravelin::server
