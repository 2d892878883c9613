/*
 * Maps four HTTP routes onto one shared service object. Each request passes the server's guard and
 * the middleware chain, is bound to its typed message, and reaches the service through a small
 * lambda. The operation names are the gRPC method paths, so middleware sees an HTTP call under its
 * RPC's name.
 */
#include "api/ipvs/v1/ipvs_http.h"

#include "api/ipvs/v1/ipvs_json.h"
#include "pkg/transport/http/unary.h"

namespace ipvs::v1 {

using ravelin::Context;
namespace http = ravelin::transport::http;

void RegisterIpvsHTTPServer(http::Server& server, std::shared_ptr<const IpvsHTTPServer> service,
                            http::Dispatch reads) {
  // Comes before the routes, so a cluster body arriving through them already finds its typed
  // reader.
  RegisterIpvsJsonReaders();
  const auto& chain = server.Middleware();
  server.Route("POST", "/ipvs/cluster",
               server.Guarded(http::Unary<CreateIpvsClusterRequest, CreateIpvsClusterReply>(
                   chain, "/ipvs.v1.Ipvs/CreateIpvsCluster", http::Binding::kBody,
                   [service](const Context& ctx, const CreateIpvsClusterRequest& req) {
                     return service->CreateIpvsCluster(ctx, req);
                   })),
               http::Dispatch::kWait);
  // Shares its path with the POST route; the HTTP method alone tells create from update.
  server.Route("PUT", "/ipvs/cluster",
               server.Guarded(http::Unary<UpdateIpvsClusterRequest, UpdateIpvsClusterReply>(
                   chain, "/ipvs.v1.Ipvs/UpdateIpvsCluster", http::Binding::kBody,
                   [service](const Context& ctx, const UpdateIpvsClusterRequest& req) {
                     return service->UpdateIpvsCluster(ctx, req);
                   })),
               http::Dispatch::kWait);
  // The path variable bears the request field's name: "/ipvs/cluster/a" gives `cluster_id` the
  // value "a".
  server.Route("GET", "/ipvs/cluster/{cluster_id}",
               server.Guarded(http::Unary<GetIpvsClusterRequest, GetIpvsClusterReply>(
                   chain, "/ipvs.v1.Ipvs/GetIpvsCluster", http::Binding::kQueryAndVars,
                   [service](const Context& ctx, const GetIpvsClusterRequest& req) {
                     return service->GetIpvsCluster(ctx, req);
                   })),
               reads);
  // No variable in this path, hence the query-only binding.
  server.Route("GET", "/ipvs/clusters",
               server.Guarded(http::Unary<ListIpvsClustersRequest, ListIpvsClustersReply>(
                   chain, "/ipvs.v1.Ipvs/ListIpvsClusters", http::Binding::kQuery,
                   [service](const Context& ctx, const ListIpvsClustersRequest& req) {
                     return service->ListIpvsClusters(ctx, req);
                   })),
               reads);
}

}  // namespace ipvs::v1
