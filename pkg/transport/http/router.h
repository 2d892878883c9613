#pragma once
// The route table: routes tried in registration order, path templates with variables, the
// trailing-slash redirects.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/transport/http/request.h"
#include "pkg/transport/request_stats.h"
#include "pkg/transport/transport.h"

namespace ravelin::transport::http {

class RouteContext;

// Handles a matched request: answers through the route context, or gives an error, which
// the server answers with the error encoding.
using RouteHandler = std::function<Result<void>(RouteContext& rc)>;

using Dispatch = transport::Dispatch;

struct Route {
  struct Segment {
    std::string text;  // the literal text, or the variable's name
    bool variable = false;
  };

  std::string method;
  std::string path_template;
  RouteHandler handler;
  Dispatch dispatch = Dispatch::kServe;
  // Behind the server's gate, when it has one: the bearer token is checked as the head is
  // read, before any of the body.
  bool guarded = false;
  // Where the server counts the route's requests; null when it counts none.
  OperationStats* stats = nullptr;
  std::vector<Segment> segments;
  bool trailing_slash = false;
};

// The path of a request split into percent-decoded segments. Kept by the caller and reused,
// so that matching allocates nothing once it has seen a path of the same shape.
struct PathSegments {
  std::vector<std::string_view> segments;
  bool trailing_slash = false;
  std::vector<std::string> decoded;  // storage of segments that held escapes
};

// Splits a path that begins with "/" ("/a/b%20c/" → "a", "b c", trailing slash); false when
// it holds a "%" that does not begin a valid escape.
bool SplitPath(std::string_view path, PathSegments* out);

struct Match {
  enum Kind { kNone, kRoute, kRedirect };
  Kind kind = kNone;
  const Route* route = nullptr;
  // kRedirect: the path with the trailing slash added or removed, and the query kept.
  std::string location;
};

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Adds a route after the others. Safe while requests are matched on other threads: they
  // see the table before or after the addition, never a table in between.
  void Add(std::string method, std::string path_template, RouteHandler handler, Dispatch dispatch,
           bool guarded = false, OperationStats* stats = nullptr);

  // The first route, in registration order, whose method is `method` and whose template
  // matches `path` exactly (filling `vars`) or except for one trailing slash more or less
  // (a redirect to `path` with the slash added or removed, `raw_query` kept). Routes stay
  // valid as long as the router.
  Match Find(std::string_view method, std::string_view path, const PathSegments& segments,
             std::string_view raw_query, Vars* vars) const;

 private:
  std::mutex mu_;  // serialises Add
  std::vector<std::unique_ptr<Route>> routes_;
  // Published tables hold pointers into routes_; older ones are kept, since a request may
  // still be walking one, and routes are added a handful of times in a process's life.
  std::vector<std::unique_ptr<const std::vector<const Route*>>> tables_;
  std::atomic<const std::vector<const Route*>*> current_;
};

}  // namespace ravelin::transport::http
