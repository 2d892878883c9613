// The HTTP request path over outside input, in two halves. The wire half (http_wire.h) reads
// the whole input as the bytes of one connection. The routing half: the input split at its
// first three NUL bytes gives
// the method, the request target, the Content-Type and the body. The target's path is split,
// cleaned and matched against the routes of the cluster API and the greeting, and the matched
// route's request message is bound as its handler binds it (body; query; query, then the path
// variables).
//
// Cleaning is idempotent and leaves no empty, "." or ".." segment; a matched route has the
// request's method and one non-empty variable per variable segment; a trailing-slash redirect
// leads to the same route, matched without a further redirect; path variables win over the
// query.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/http_wire.h"
#include "helloworld/v1/greeter.pb.h"
#include "ipvs/v1/ipvs.pb.h"
#include "pkg/transport/http/codec.h"
#include "pkg/transport/http/path.h"
#include "pkg/transport/http/router.h"
#include "pkg/transport/http/unary.h"

namespace {

namespace http = ravelin::transport::http;
using google::protobuf::Message;
using ravelin::fuzz::Require;

struct Api {
  const char* method;
  const char* path_template;
  http::Binding binding;
  std::function<std::unique_ptr<Message>()> request;
};

// The routes as the services register them, in the same order.
const std::vector<Api>& Routes() {
  static const auto* routes = new std::vector<Api>{
      {"POST", "/ipvs/cluster", http::Binding::kBody,
       [] { return std::make_unique<ipvs::v1::CreateIpvsClusterRequest>(); }},
      {"PUT", "/ipvs/cluster", http::Binding::kBody,
       [] { return std::make_unique<ipvs::v1::UpdateIpvsClusterRequest>(); }},
      {"GET", "/ipvs/cluster/{cluster_id}", http::Binding::kQueryAndVars,
       [] { return std::make_unique<ipvs::v1::GetIpvsClusterRequest>(); }},
      {"GET", "/ipvs/clusters", http::Binding::kQuery,
       [] { return std::make_unique<ipvs::v1::ListIpvsClustersRequest>(); }},
      {"GET", "/helloworld/{name}", http::Binding::kQueryAndVars,
       [] { return std::make_unique<helloworld::v1::HelloRequest>(); }},
  };
  return *routes;
}

const http::Router& TheRouter() {
  static const auto* router = [] {
    auto* r = new http::Router();
    for (const Api& api : Routes()) {
      r->Add(api.method, api.path_template, nullptr, http::Dispatch::kServe);
    }
    return r;
  }();
  return *router;
}

const Api& ApiOf(const http::Route* route) {
  for (const Api& api : Routes()) {
    if (route->method == api.method && route->path_template == api.path_template) return api;
  }
  ravelin::fuzz::Broken("a match names a registered route", route->path_template);
}

void CheckClean(std::string_view path) {
  const std::string clean = http::CleanPath(path);
  Require(http::CleanPath(clean) == clean, "cleaning is idempotent", std::string(path));
  Require(clean.starts_with('/'), "a clean path is rooted", clean);
  for (size_t i = 1; i < clean.size();) {
    const size_t slash = std::min(clean.find('/', i), clean.size());
    const std::string_view seg = std::string_view(clean).substr(i, slash - i);
    Require(seg != "." && seg != ".." && (!seg.empty() || slash == clean.size()),
            "a clean path has no empty, \".\" or \"..\" segment", clean);
    i = slash + 1;
  }
  Require(clean == "/" || clean.ends_with('/') == path.ends_with('/'),
          "cleaning keeps the trailing slash", clean);
}

void CheckRoute(std::string_view method, const http::PathSegments& segs, const http::Match& m,
                const http::Vars& vars) {
  const http::Route& r = *m.route;
  Require(r.method == method, "a matched route has the request's method", r.path_template);
  size_t want = 0;
  for (size_t i = 0; i < r.segments.size(); ++i) {
    if (!r.segments[i].variable) continue;
    Require(want < vars.size() && vars[want].first == r.segments[i].text &&
                vars[want].second == segs.segments[i] && !vars[want].second.empty(),
            "each variable segment gives its non-empty value", r.path_template);
    ++want;
  }
  Require(vars.size() == want, "a match gives one value per variable", r.path_template);
}

void CheckRedirect(std::string_view method, const http::Match& m) {
  const std::string_view location = m.location;
  const std::string_view path = location.substr(0, location.find('?'));
  http::PathSegments segs;
  Require(http::SplitPath(path, &segs), "a redirect's path splits", m.location);
  http::Vars vars;
  const http::Match again = TheRouter().Find(method, path, segs, {}, &vars);
  Require(again.kind == http::Match::kRoute && again.route == m.route,
          "a trailing-slash redirect leads to its route", m.location);
}

void Bind(const Api& api, const http::Request& req, std::string_view content_type,
          const http::Vars& vars) {
  std::unique_ptr<Message> msg = api.request();
  ravelin::Result<void> bound;
  if (api.binding == http::Binding::kBody) {
    ravelin::transport::Header header;
    header.Set("Content-Type", std::string(content_type));
    bound = http::DecodeBody(header, req.body, msg.get());
  } else {
    bound = http::DecodeQuery(req.raw_query(), msg.get());
    if (bound && api.binding == http::Binding::kQueryAndVars) {
      bound = http::DecodeVars(vars, msg.get());
    }
  }
  if (!bound || vars.empty()) return;
  const auto* field = msg->GetDescriptor()->FindFieldByName(vars.front().first);
  Require(field != nullptr && msg->GetReflection()->GetString(*msg, field) == vars.front().second,
          "a path variable wins over the query", msg->DebugString());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = ravelin::fuzz::AsText(data, size);
  ravelin::fuzz::http_wire::Check(in);
  std::array<std::string_view, 4> fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    const size_t nul = i + 1 < fields.size() ? in.find('\0') : std::string_view::npos;
    fields[i] = in.substr(0, nul);
    if (nul == std::string_view::npos) break;
    in.remove_prefix(nul + 1);
  }
  const auto [method, target, content_type, body] = fields;
  http::Request req{
      .method = std::string(method), .target = std::string(target), .body = std::string(body)};
  const std::string_view path = req.path();
  if (!path.starts_with('/')) return 0;
  CheckClean(path);
  http::PathSegments segs;
  if (!http::SplitPath(path, &segs) || http::CleanPath(path) != path) return 0;

  http::Vars vars;
  const http::Match m = TheRouter().Find(method, path, segs, req.raw_query(), &vars);
  if (m.kind == http::Match::kRedirect) CheckRedirect(method, m);
  if (m.kind != http::Match::kRoute) return 0;
  CheckRoute(method, segs, m, vars);
  Bind(ApiOf(m.route), req, content_type, vars);
  return 0;
}
