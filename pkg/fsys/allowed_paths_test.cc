/*
 * Tests the parsing of entries and the two checks made against them. Parsing and the check of a
 * path's text run over tables of cases and need no files. The check on the file system runs in a
 * temporary directory with real directories and a link, because it depends on device and inode
 * numbers.
 */
#include "pkg/fsys/allowed_paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/fsys/unique_fd.h"

namespace ravelin::fsys {
namespace {

using testing::TempDir;

struct ParseCase {
  std::vector<std::string> entries;
  size_t index;     // of the refused entry
  std::string why;  // empty: accepted
};
// GoogleTest finds this by argument-dependent lookup and shows the entries as the parameter;
// without it the raw bytes of the struct would be printed.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.entries); }

class AllowedPathsParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(AllowedPathsParseTest, AcceptsAbsolutePathsInTheirShortestForm) {
  const ParseCase& c = GetParam();
  auto parsed = AllowedPaths::Parse(c.entries);
  if (c.why.empty()) {
    // The text after << is evaluated only when the expectation fails, so error() is not called on
    // a result that holds a value.
    EXPECT_TRUE(parsed) << parsed.error().why;
    return;
  }
  // Has to stop the test here, since error() below may be called only on a failed result.
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().index, c.index);
  EXPECT_EQ(parsed.error().why, c.why);
}

// The second entry is the wrong one in the row with index 1, which shows that the index is that of
// the refused entry. "/etc/ldirectord/." does not end in a slash, so the form suggested for it has
// none either. The length 8 keeps the NUL and the "y" after it in the string.
INSTANTIATE_TEST_SUITE_P(
    All, AllowedPathsParseTest,
    ::testing::Values(
        ParseCase{{"/etc/ldirectord/", "/etc/ha.d/ldirectord.cf"}, 0, ""}, ParseCase{{"/"}, 0, ""},
        ParseCase{{}, 0, ""},
        ParseCase{{"/etc/ldirectord/", "etc/ha.d/ldirectord.cf"},
                  1,
                  R"("etc/ha.d/ldirectord.cf" is not an absolute path)"},
        ParseCase{{""}, 0, R"("" is not an absolute path)"},
        ParseCase{{"/etc/ldirectord/../passwd"},
                  0,
                  R"("/etc/ldirectord/../passwd" is not in its shortest form "/etc/passwd")"},
        ParseCase{{"/etc//ldirectord/"},
                  0,
                  R"("/etc//ldirectord/" is not in its shortest form "/etc/ldirectord/")"},
        ParseCase{{"/etc/ldirectord/."},
                  0,
                  R"("/etc/ldirectord/." is not in its shortest form "/etc/ldirectord")"},
        ParseCase{{"/etc/ldirectord//"},
                  0,
                  R"("/etc/ldirectord//" is not in its shortest form "/etc/ldirectord/")"},
        ParseCase{{std::string("/etc/x\0y", 8)}, 0, R"("/etc/x\x00y" holds a NUL byte)"}));

struct NamesCase {
  std::string path;
  bool allowed;
};
void PrintTo(const NamesCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.path); }

class AllowedPathsNamesTest : public ::testing::TestWithParam<NamesCase> {};

TEST_P(AllowedPathsNamesTest, FilesDirectlyInDirectoriesAndExactFiles) {
  // One entry of each kind: the directory allows whatever file is directly in it, while the file
  // entry allows nothing else in /etc/ha.d, such as authkeys.
  auto allowed = AllowedPaths::Parse({"/etc/ldirectord/", "/etc/ha.d/ldirectord.cf"});
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->Names(GetParam().path), GetParam().allowed);
}

// The length 21 is the 20 characters of the path and the NUL, which a plain literal would lose.
INSTANTIATE_TEST_SUITE_P(
    All, AllowedPathsNamesTest,
    ::testing::Values(
        NamesCase{"/etc/ldirectord/ldirectord.cf", true},
        NamesCase{"/etc/ldirectord/other.cf", true}, NamesCase{"/etc/ha.d/ldirectord.cf", true},
        // Not below: directly in the directory only.
        NamesCase{"/etc/ldirectord/sub/ldirectord.cf", false}, NamesCase{"/etc/ldirectord", false},
        NamesCase{"/etc/ldirectord/", false},
        // An entry is not a prefix.
        NamesCase{"/etc/ldirectordx/ldirectord.cf", false},
        NamesCase{"/etc/ha.d/ldirectord.cf.bak", false},
        NamesCase{"/etc/ha.d/ldirectord.cfx", false}, NamesCase{"/etc/ha.d/authkeys", false},
        NamesCase{"/etc/ha.d/ldirectord.cf/", false},
        // Relative, "..", and other spellings.
        NamesCase{"etc/ldirectord/ldirectord.cf", false}, NamesCase{"ldirectord.cf", false},
        NamesCase{"/etc/ldirectord/../passwd", false},
        NamesCase{"/etc/ldirectord/../ldirectord/x.cf", false},
        NamesCase{"/etc/ldirectord/./x.cf", false}, NamesCase{"/etc//ldirectord/x.cf", false},
        NamesCase{"/etc/ldirectord/..", false},
        NamesCase{std::string("/etc/ldirectord/x.cf\0", 21), false}, NamesCase{"", false}));

// Holds compares directories as objects: a link to an entry's directory is that directory.
TEST(AllowedPathsTest, HoldsComparesDirectoriesAsObjects) {
  TempDir tmp;
  ASSERT_EQ(::mkdir(tmp.Join("allowed").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(tmp.Join("ha.d").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(tmp.Join("other").c_str(), 0755), 0);
  // The link's text is relative, so it leads to "allowed" beside it in the temporary directory.
  ASSERT_EQ(::symlink("allowed", tmp.Join("link").c_str()), 0);
  auto allowed = AllowedPaths::Parse({tmp.Join("allowed/"), tmp.Join("ha.d/ldirectord.cf")});
  ASSERT_TRUE(allowed);
  auto handle = [&](const std::string& name) {
    int fd = -1;
    // Opened without O_NOFOLLOW, so the handle for "link" is one of "allowed" itself, with the
    // same device and inode. EXPECT is used because ASSERT returns without a value and cannot
    // stand in a lambda that returns one.
    EXPECT_EQ(OS().OpenAt(kWorkingDir, tmp.Join(name), O_PATH | O_DIRECTORY, 0, fd), 0) << name;
    return UniqueFd(fd);
  };
  struct Case {
    std::string dir;
    std::string name;
    bool held;
  };
  // The file entry needs both parts to match: "ha.d" with "authkeys" has the right directory only,
  // "other" with "ldirectord.cf" the right name only.
  for (const Case& c : {Case{"allowed", "x.cf", true}, Case{"link", "x.cf", true},
                        Case{"allowed", "..", false}, Case{"allowed", ".", false},
                        Case{"ha.d", "ldirectord.cf", true}, Case{"ha.d", "authkeys", false},
                        Case{"other", "x.cf", false}, Case{"other", "ldirectord.cf", false}}) {
    const UniqueFd dir = handle(c.dir);
    EXPECT_EQ(allowed->Holds(OS(), dir.get(), c.name), c.held) << c.dir << "/" << c.name;
  }
}

}  // namespace
}  // namespace ravelin::fsys
