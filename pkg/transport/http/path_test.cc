/*
 * Checks the path functions against tables of inputs and expected results. The IsClean table also
 * runs each path through CleanPath, so the two functions must agree on what clean means.
 */
#include "pkg/transport/http/path.h"

#include <gtest/gtest.h>

#include <optional>

namespace ravelin::transport::http {
namespace {

TEST(OriginForm, Table) {
  struct Case {
    std::string target;
    std::optional<std::string> want;  // nothing: refused
  };
  const Case cases[] = {
      {"/", "/"},
      {"/a?b", "/a?b"},
      {"http://example.com/a?b", "/a?b"},
      {"HTTPS://example.com//a", "//a"},
      {"http://example.com", "/"},
      {"http://example.com?q=1", "/?q=1"},
      {"http://user@example.com:8000/a", "/a"},
      {"ftp://example.com/a", std::nullopt},
      {"://example.com/a", std::nullopt},
      {"example.com/a", std::nullopt},
      {"*", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // OriginForm rewrites its argument, so it gets a copy and the messages can still show the
    // original target.
    std::string target = c.target;
    bool ok = OriginForm(&target);
    EXPECT_EQ(ok, c.want.has_value()) << c.target;
    // A wrong verdict is already reported above; the test of `want` keeps a refused case from
    // being dereferenced.
    if (ok && c.want) {
      EXPECT_EQ(target, *c.want) << c.target;
    }
  }
}

TEST(IsClean, Table) {
  struct Case {
    std::string path;
    bool clean;
  };
  const Case cases[] = {
      {"/", true},     {"/a/b", true},     {"/a/b/", true},   {"/a/.b/..c", true},
      {"//a", false},  {"/a//b", false},   {"/a/b//", false}, {"/./a", false},
      {"/a/.", false}, {"/a/../b", false}, {"/..", false},    {"/a/./", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsClean(c.path), c.clean) << c.path;
    // What a redirect leads to is clean, and a clean path leads nowhere else.
    EXPECT_TRUE(IsClean(CleanPath(c.path))) << c.path;
    // A clean path must come back unchanged, or a request for it would be redirected for nothing.
    if (c.clean) {
      EXPECT_EQ(CleanPath(c.path), c.path);
    }
  }
}

TEST(CleanPath, Table) {
  struct Case {
    std::string in, want;
  };
  // The trailing slash follows the input's last character: "/store/catalogs/.." ends in a dot and
  // gives "/store", while "/store/catalogs/../" gives "/store/". In "/a/b/../../.." the first two
  // ".." remove b and a, and the third finds nothing left and is dropped.
  const Case cases[] = {
      {"/", "/"},
      {"/store/catalogs", "/store/catalogs"},
      {"//store/catalogs", "/store/catalogs"},
      {"/store//catalogs/", "/store/catalogs/"},
      {"/store/./catalogs", "/store/catalogs"},
      {"/store/x/../catalogs", "/store/catalogs"},
      {"/../store/catalogs", "/store/catalogs"},
      {"/store/catalogs/.", "/store/catalogs"},
      {"/store/catalogs/..", "/store"},
      {"/store/catalogs/../", "/store/"},
      {"/a/b/../../..", "/"},
      {"/..", "/"},
      {"/./", "/"},
      {"///", "/"},
      {"/a/.b/..c", "/a/.b/..c"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace ravelin::transport::http
