/*
 * Splits request paths into percent-decoded segments and matches them against a table of routes. A
 * lookup takes two steps: SplitPath fills a PathSegments, then Find compares it with the parsed
 * template of one route after another. Add leaves the published table untouched: it copies it,
 * appends the route and swaps the atomic pointer, which Find reads without a lock.
 */
#include "pkg/transport/http/router.h"

#include <utility>

#include "pkg/text/unescape.h"

namespace ravelin::transport::http {
namespace {

// Decodes %XX escapes; false on a "%" without two hex digits after it.
bool Unescape(std::string_view in, std::string* out) {
  return text::Unescape(in, /*plus_is_blank=*/false, out) == std::string_view::npos;
}

// "/a/{x}/" gives the literal "a", the variable "x" and a trailing slash; "/" gives no segments
// and no trailing slash, its one slash being the leading one.
std::vector<Route::Segment> ParseTemplate(std::string_view tmpl, bool* trailing_slash) {
  // Templates are written by us, so they hold no escapes worth decoding.
  std::vector<Route::Segment> out;
  std::string_view rest = tmpl.substr(tmpl.starts_with('/') ? 1 : 0);
  *trailing_slash = rest.ends_with('/');
  if (*trailing_slash) rest.remove_suffix(1);
  if (rest.empty()) return out;
  for (;;) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
      out.push_back({std::string(seg.substr(1, seg.size() - 2)), true});
    } else {
      out.push_back({std::string(seg), false});
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

bool SplitPath(std::string_view path, PathSegments* out) {
  out->segments.clear();
  std::string_view rest = path.substr(path.starts_with('/') ? 1 : 0);
  out->trailing_slash = rest.ends_with('/');
  if (out->trailing_slash) rest.remove_suffix(1);
  if (rest.empty()) return true;
  size_t escaped = 0, count = 1;
  for (char c : rest) {
    // One more than the slashes, so an upper bound on the strings needed: "a/b%20c" counts 2 and
    // uses 1.
    count += c == '/';
    escaped += c == '%';
  }
  // Sized before any view into it is taken, so that no view moves.
  if (out->decoded.size() < count && escaped > 0) out->decoded.resize(count);
  size_t used = 0;
  for (;;) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (seg.find('%') != std::string_view::npos) {
      std::string& d = out->decoded[used++];
      // Decoded after the split, so an escaped slash stays inside its segment. On failure `out`
      // keeps the segments gathered so far.
      if (!Unescape(seg, &d)) return false;
      seg = d;
    }
    out->segments.push_back(seg);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

Router::Router() : current_(nullptr) {
  // An empty table is published at once, so that Find never loads a null pointer.
  tables_.push_back(std::make_unique<const std::vector<const Route*>>());
  current_.store(tables_.back().get(), std::memory_order_release);
}

Router::~Router() = default;

void Router::Add(std::string method, std::string path_template, RouteHandler handler,
                 Dispatch dispatch, bool guarded, OperationStats* stats) {
  auto route = std::make_unique<Route>();
  route->stats = stats;
  route->method = std::move(method);
  route->segments = ParseTemplate(path_template, &route->trailing_slash);
  route->path_template = std::move(path_template);
  route->handler = std::move(handler);
  route->dispatch = dispatch;
  route->guarded = guarded;
  std::lock_guard lock(mu_);
  auto table = std::make_unique<std::vector<const Route*>>(*current_.load());
  table->push_back(route.get());
  routes_.push_back(std::move(route));
  tables_.push_back(std::move(table));
  // Pairs with the acquire load in Find: a reader that sees the new pointer also sees the finished
  // table and route.
  current_.store(tables_.back().get(), std::memory_order_release);
}

Match Router::Find(std::string_view method, std::string_view path, const PathSegments& segments,
                   std::string_view raw_query, Vars* vars) const {
  const std::vector<const Route*>& table = *current_.load(std::memory_order_acquire);
  const auto& segs = segments.segments;
  for (const Route* r : table) {
    if (r->method != method || r->segments.size() != segs.size()) continue;
    bool matched = true;
    for (size_t i = 0; i < segs.size() && matched; ++i) {
      const Route::Segment& s = r->segments[i];
      // A variable refuses an empty segment: "/hello//" splits into "hello" and "", which
      // "/hello/{name}" does not match.
      matched = s.variable ? !segs[i].empty() : segs[i] == s.text;
    }
    if (!matched) continue;
    Match m;
    m.route = r;
    // This ends the search, even if a later route has the right slash, and leaves `vars` as it
    // was.
    if (r->trailing_slash != segments.trailing_slash) {
      m.kind = Match::kRedirect;
      // Cut from the undecoded path, so escapes stay encoded; `path` must be the one `segments`
      // was split from.
      m.location = segments.trailing_slash ? std::string(path.substr(0, path.size() - 1))
                                           : std::string(path) + "/";
      if (!raw_query.empty()) {
        m.location += '?';
        m.location += raw_query;
      }
      return m;
    }
    m.kind = Match::kRoute;
    vars->clear();
    for (size_t i = 0; i < segs.size(); ++i) {
      if (r->segments[i].variable) vars->emplace_back(r->segments[i].text, segs[i]);
    }
    return m;
  }
  return Match();
}

}  // namespace ravelin::transport::http
