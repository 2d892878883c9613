/*
 * Tests path splitting, route matching, trailing-slash redirects, registration order and adding
 * routes during lookups. The fixture registers a fixed set of routes, and its Find helper runs a
 * request target through SplitPath and Router::Find as one step. The last two tests build routers
 * of their own, because the order or the moment of registration is what they check.
 */
#include "pkg/transport/http/router.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ravelin::transport::http {
namespace {

TEST(SplitPath, DecodesSegmentsAndRefusesBadEscapes) {
  PathSegments p;
  // "%2F" becomes a segment that is itself "/", and does not split the path further.
  ASSERT_TRUE(SplitPath("/a/b%20c/%2F/", &p));
  EXPECT_EQ(p.segments, (std::vector<std::string_view>{"a", "b c", "/"}));
  EXPECT_TRUE(p.trailing_slash);
  // The same PathSegments is used again, so this also checks that the earlier segments and slash
  // flag are reset.
  ASSERT_TRUE(SplitPath("/", &p));
  EXPECT_TRUE(p.segments.empty());
  EXPECT_FALSE(p.trailing_slash);
  // In turn: no digit after the "%", one digit, two characters that are not hex, and a "%"
  // followed by another.
  for (const char* bad : {"/a%", "/a%2", "/a%zz", "/%%"}) EXPECT_FALSE(SplitPath(bad, &p)) << bad;
}

// A router with routes of the shapes a service registers.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::pair<const char*, const char*> routes[] = {
        {"GET", "/hello/{name}"},   {"POST", "/store/catalog"},
        {"PUT", "/store/catalog"},  {"GET", "/store/catalog/{catalog_id}"},
        {"GET", "/store/catalogs"}, {"GET", "/a/{x}/b/{y}"},
        {"GET", "/slash/"},
    };
    // Null handlers will do, since matching returns the route without calling its handler.
    for (const auto& [method, tmpl] : routes) router_.Add(method, tmpl, nullptr, Dispatch::kServe);
  }

  // Cuts the target at the first "?": "/slash?q" gives the path "/slash" and the query "q". The
  // variables found are left in vars_.
  Match Find(std::string_view method, std::string_view target) {
    std::string_view path = target.substr(0, target.find('?'));
    std::string_view query =
        path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view();
    EXPECT_TRUE(SplitPath(path, &segs_));
    return router_.Find(method, path, segs_, query, &vars_);
  }

  Router router_;
  // Kept across lookups, as a caller that reuses its storage would.
  PathSegments segs_;
  Vars vars_;
};

TEST_F(RouterTest, MatchesOnMethodAndTemplate) {
  struct Case {
    std::string method, target, want_template;
    Vars want_vars;
  };
  // "a%2Fb" fills one variable with "a/b", and "%63atalogs" equals the literal "catalogs" because
  // segments are compared decoded. Cases without variables follow ones that set some, so values
  // left over in vars_ would show.
  const Case cases[] = {
      {"GET", "/hello/alice", "/hello/{name}", {{"name", "alice"}}},
      {"GET", "/hello/a%20b?name=bob", "/hello/{name}", {{"name", "a b"}}},
      {"GET", "/hello/a%2Fb", "/hello/{name}", {{"name", "a/b"}}},
      {"POST", "/store/catalog", "/store/catalog", {}},
      {"PUT", "/store/catalog", "/store/catalog", {}},
      {"GET", "/store/catalog/abc", "/store/catalog/{catalog_id}", {{"catalog_id", "abc"}}},
      {"GET", "/store/catalogs?page_size=1", "/store/catalogs", {}},
      {"GET", "/a/1/b/2", "/a/{x}/b/{y}", {{"x", "1"}, {"y", "2"}}},
      {"GET", "/store/%63atalogs", "/store/catalogs", {}},
  };
  for (const Case& c : cases) {
    Match m = Find(c.method, c.target);
    // Stops the test on a mismatch, as the route read next is null when nothing matched.
    ASSERT_EQ(m.kind, Match::kRoute) << c.method << " " << c.target;
    EXPECT_EQ(m.route->path_template, c.want_template);
    EXPECT_EQ(vars_, c.want_vars) << c.target;
  }
}

TEST_F(RouterTest, NoRouteUnderTheMethodIsNoMatchNotAnotherAnswer) {
  // Methods are compared exactly, so "get" and "HEAD" do not reach a GET route. The last case has
  // a path that would redirect under GET, but the method is checked first.
  const std::pair<const char*, const char*> cases[] = {
      {"GET", "/store/catalog"},
      {"DELETE", "/store/catalog"},
      {"get", "/store/catalogs"},
      {"HEAD", "/store/catalogs"},
      {"GET", "/hello"},
      {"GET", "/hello/a/b"},
      {"GET", "/store/catalog/a/b"},
      {"GET", "/"},
      {"GET", "/a/1/b"},
      {"POST", "/store/catalogs/"},
  };
  for (const auto& [method, target] : cases) {
    EXPECT_EQ(Find(method, target).kind, Match::kNone) << method << " " << target;
  }
}

TEST_F(RouterTest, StrictSlashRedirectsKeepingTheQuery) {
  struct Case {
    std::string method, target, location;
  };
  // The query is carried over as it came, "%20" included; "/slash" goes the other way and gains
  // the slash its template has.
  const Case cases[] = {
      {"GET", "/store/catalogs/", "/store/catalogs"},
      {"GET", "/store/catalogs/?page_size=2&x=%20", "/store/catalogs?page_size=2&x=%20"},
      {"GET", "/hello/alice/", "/hello/alice"},
      {"POST", "/store/catalog/", "/store/catalog"},
      {"GET", "/slash", "/slash/"},
      {"GET", "/slash?q", "/slash/?q"},
  };
  for (const Case& c : cases) {
    Match m = Find(c.method, c.target);
    ASSERT_EQ(m.kind, Match::kRedirect) << c.target;
    EXPECT_EQ(m.location, c.location);
  }
}

TEST(Router, FirstRegisteredRouteWins) {
  Router r;
  r.Add("GET", "/x/{a}", nullptr, Dispatch::kServe);
  r.Add("GET", "/x/literal", nullptr, Dispatch::kServe);
  r.Add("GET", "/y/", nullptr, Dispatch::kServe);
  r.Add("GET", "/y", nullptr, Dispatch::kServe);
  PathSegments segs;
  Vars vars;
  ASSERT_TRUE(SplitPath("/x/literal", &segs));
  Match m = r.Find("GET", "/x/literal", segs, "", &vars);
  ASSERT_EQ(m.kind, Match::kRoute);
  // The literal template fits as well, but being more specific gives it no precedence over an
  // earlier route.
  EXPECT_EQ(m.route->path_template, "/x/{a}");
  // "/y" is one slash short of the first "/y/" route, which comes before the exact one.
  ASSERT_TRUE(SplitPath("/y", &segs));
  m = r.Find("GET", "/y", segs, "", &vars);
  ASSERT_EQ(m.kind, Match::kRedirect);
  EXPECT_EQ(m.location, "/y/");
}

TEST(Router, AddingWhileMatchingIsSafeAndTakesEffect) {
  Router r;
  r.Add("GET", "/first", nullptr, Dispatch::kServe);
  std::atomic<bool> done{false};
  // Looks up a route added before the thread began, so every table it can see must hold it.
  std::thread reader([&] {
    PathSegments segs;
    Vars vars;
    EXPECT_TRUE(SplitPath("/first", &segs));
    while (!done) EXPECT_EQ(r.Find("GET", "/first", segs, "", &vars).kind, Match::kRoute);
  });
  for (int i = 0; i < 200; ++i) r.Add("GET", "/r" + std::to_string(i), nullptr, Dispatch::kServe);
  done = true;
  // Joined before the locals it refers to go out of scope.
  reader.join();
  PathSegments segs;
  Vars vars;
  ASSERT_TRUE(SplitPath("/r199", &segs));
  // The last of the 200 additions is visible once Add has returned.
  EXPECT_EQ(r.Find("GET", "/r199", segs, "", &vars).kind, Match::kRoute);
}

}  // namespace
}  // namespace ravelin::transport::http
