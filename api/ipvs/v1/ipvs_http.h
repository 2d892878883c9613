#pragma once
// The HTTP routes of the Ipvs service.

#include <memory>

#include "api/ipvs/v1/ipvs_service.h"
#include "pkg/transport/http/server.h"

namespace ipvs::v1 {

// Registers, in this order:
//   POST "/ipvs/cluster"              CreateIpvsCluster, the request from the body
//   PUT  "/ipvs/cluster"              UpdateIpvsCluster, the request from the body
//   GET  "/ipvs/cluster/{cluster_id}" GetIpvsCluster, the query, then the path
//   GET  "/ipvs/clusters"             ListIpvsClusters, the query
// Create and update may wait on the reload lock and on systemctl, so they run on the pool's
// waiting lane; get and list never wait and run as `reads` says: on the connection's I/O
// thread when they answer at once, on the pool's serving lane when their answer may be large.
// The cluster requests' JSON is read by RegisterIpvsJsonReaders's reader from then on.
void RegisterIpvsHTTPServer(ravelin::transport::http::Server& server,
                            std::shared_ptr<const IpvsHTTPServer> service,
                            ravelin::transport::Dispatch reads);

}  // namespace ipvs::v1
