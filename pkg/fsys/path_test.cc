/*
 * Runs each path of one table through both Clean and Dir and compares the results with the
 * expected strings, covering rooted, relative, empty and untidy paths.
 */
#include "pkg/fsys/path.h"

#include <gtest/gtest.h>

#include <string>

namespace ravelin::fsys {
namespace {

struct Case {
  std::string path;
  std::string clean;
  std::string dir;
};
void PrintTo(const Case& c, std::ostream* os) { *os << ::testing::PrintToString(c.path); }

class PathTest : public testing::TestWithParam<Case> {};

TEST_P(PathTest, CleanAndDir) {
  EXPECT_EQ(Clean(GetParam().path), GetParam().clean) << GetParam().path;
  EXPECT_EQ(Dir(GetParam().path), GetParam().dir) << GetParam().path;
}

// Dir cuts before it cleans, which shows in two cases: "a/.." cleans to "." but its Dir is "a",
// and "tmp/x.cf/" has an empty last element, so its Dir is "tmp/x.cf".
INSTANTIATE_TEST_SUITE_P(
    All, PathTest,
    testing::Values(Case{"", ".", "."}, Case{"ldirectord.cf", "ldirectord.cf", "."},
                    Case{"/etc/ldirectord/ldirectord.cf", "/etc/ldirectord/ldirectord.cf",
                         "/etc/ldirectord"},
                    Case{"/ldirectord.cf", "/ldirectord.cf", "/"}, Case{"/", "/", "/"},
                    Case{"//etc///ldirectord//x.cf", "/etc/ldirectord/x.cf", "/etc/ldirectord"},
                    Case{"./a/./b/", "a/b", "a/b"}, Case{"a/b/../c/x.cf", "a/c/x.cf", "a/c"},
                    Case{"a/../../x.cf", "../x.cf", ".."}, Case{"../../a", "../../a", "../.."},
                    Case{"/../a/x.cf", "/a/x.cf", "/a"}, Case{"a/..", ".", "a"},
                    Case{"tmp/x.cf/", "tmp/x.cf", "tmp/x.cf"}));

}  // namespace
}  // namespace ravelin::fsys
