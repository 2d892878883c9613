/*
 * Checks the wording of errno descriptions and of the path errors built on them. A table of errno
 * values runs through one parameterized test, and a separate test checks the operation and path
 * put in front of the text.
 */
#include "pkg/fsys/errno_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace ravelin::fsys {
namespace {

struct Case {
  int err;
  std::string text;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.err; }

class ErrnoTextTest : public testing::TestWithParam<Case> {};

TEST_P(ErrnoTextTest, ReadsLikeGo) { EXPECT_EQ(ErrnoText(GetParam().err), GetParam().text); }

// The C library has no description for 9999, so that case takes the fallback and yields "errno
// 9999". The other cases expect the library's text with its first letter lowered.
INSTANTIATE_TEST_SUITE_P(
    All, ErrnoTextTest,
    testing::Values(Case{EACCES, "permission denied"}, Case{ENOENT, "no such file or directory"},
                    Case{ENOTDIR, "not a directory"}, Case{EISDIR, "is a directory"},
                    Case{EROFS, "read-only file system"}, Case{ENOSPC, "no space left on device"},
                    Case{EEXIST, "file exists"}, Case{ELOOP, "too many levels of symbolic links"},
                    Case{EPERM, "operation not permitted"}, Case{EIO, "input/output error"},
                    Case{ENAMETOOLONG, "file name too long"}, Case{9999, "errno 9999"}));

TEST(PathErrorTest, NamesOperationAndPath) {
  EXPECT_EQ(PathError("mkdir", "/etc/ldirectord", EACCES).Text(),
            "mkdir /etc/ldirectord: permission denied");
  EXPECT_EQ(PathError("open", "ldirectord.cf", EISDIR).Text(),
            "open ldirectord.cf: is a directory");
}

}  // namespace
}  // namespace ravelin::fsys
