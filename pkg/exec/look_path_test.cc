/*
 * Exercises the PATH search on a small directory tree that holds the name tool in several forms: a
 * file without execute permission, a directory, and executable files. The fixture makes the root
 * of that tree the working directory, so empty and relative entries reach real files. The working
 * directory belongs to the whole process, so each test must restore it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "pkg/exec/exec.h"
#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/testutil/write_mode.h"

namespace ravelin::exec {
namespace {

constexpr char kNotFound[] = "exec: \"tool\": executable file not found in $PATH";
constexpr char kRelative[] =
    "exec: \"tool\": cannot run executable found relative to current directory";

// Directories under one temporary root; the working directory is the root during a test,
// so that empty and relative PATH entries can be exercised.
class LookPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::getcwd(saved_cwd_, sizeof saved_cwd_), nullptr);
    // "cwd" stays empty, which gives the tests a relative entry without a match.
    for (const char* d : {"plain", "exec", "dirs", "cwd", "later"}) {
      ASSERT_EQ(::mkdir(dir_.Join(d).c_str(), 0755), 0);
    }
    testutil::WriteMode(dir_.Join("plain/tool"), "#!/bin/sh\n", 0644);
    ASSERT_EQ(::mkdir(dir_.Join("dirs/tool").c_str(), 0755), 0);
    testutil::WriteMode(dir_.Join("exec/tool"), "#!/bin/sh\n", 0755);
    testutil::WriteMode(dir_.Join("later/tool"), "#!/bin/sh\n", 0755);
    // This is the file that an empty entry, "." and "cwd/.." lead to.
    testutil::WriteMode(dir_.Join("tool"), "#!/bin/sh\n", 0755);
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  }
  // Runs before dir_ is destroyed, so the process has left the directory by then.
  void TearDown() override { ASSERT_EQ(::chdir(saved_cwd_), 0); }

  std::string Abs(const char* d) const { return dir_.Join(d); }

  fsys::testing::TempDir dir_;
  char saved_cwd_[PATH_MAX];
};

TEST_F(LookPathTest, FirstExecutableRegularFileWins) {
  // A file without execute permission and a directory of the same name are passed over.
  std::string list = Abs("plain") + ":" + Abs("dirs") + ":" + Abs("exec") + ":" + Abs("later");
  Result<std::string> found = LookPath("tool", list);
  ASSERT_TRUE(found.has_value()) << found.error().Text();
  EXPECT_EQ(*found, Abs("exec") + "/tool");

  // An entry that already ends in a slash must not get a second one.
  found = LookPath("tool", Abs("exec") + "/");
  ASSERT_TRUE(found.has_value()) << found.error().Text();
  EXPECT_EQ(*found, Abs("exec") + "/tool");
}

TEST_F(LookPathTest, Failures) {
  struct Case {
    const char* name;
    std::string list;
    const char* want;
  };
  // In the rows that go on to "later", an executable tool follows the relative match, so kRelative
  // shows that the search stops there. In the row with the trailing colon, the empty entry starts
  // at the very end of the list and still counts.
  const Case cases[] = {
      {"empty list searches nothing", "", kNotFound},
      {"only non-executables", Abs("plain") + ":" + Abs("dirs"), kNotFound},
      {"missing directory", Abs("nowhere"), kNotFound},
      {"empty entry is the working directory", Abs("plain") + "::" + Abs("later"), kRelative},
      {"trailing empty entry", Abs("plain") + ":", kRelative},
      {"dot entry", ".:" + Abs("later"), kRelative},
      {"relative entry", "cwd/..:" + Abs("later"), kRelative},
  };
  for (const Case& c : cases) {
    Result<std::string> found = LookPath("tool", c.list);
    // The message reads *found only when the assertion fails, which is when there is a value.
    ASSERT_FALSE(found.has_value()) << c.name << ": found " << *found;
    EXPECT_EQ(found.error().Text(), c.want) << c.name;
  }
}

TEST_F(LookPathTest, RelativeEntryWithoutMatchIsSkipped) {
  // Splits into "cwd", an empty entry and the absolute directory, in that order.
  Result<std::string> found = LookPath("tool", "cwd::" + Abs("exec"));
  ASSERT_FALSE(found.has_value());  // the empty entry matches ./tool first
  EXPECT_EQ(found.error().Text(), kRelative);

  found = LookPath("tool", "cwd:" + Abs("exec"));
  ASSERT_TRUE(found.has_value()) << found.error().Text();
  EXPECT_EQ(*found, Abs("exec") + "/tool");
}

TEST_F(LookPathTest, NameWithSlashIsCheckedAsItIs) {
  // The empty list shows that a name with a slash does not need the search.
  Result<std::string> found = LookPath(Abs("exec") + "/tool", "");
  ASSERT_TRUE(found.has_value()) << found.error().Text();
  EXPECT_EQ(*found, Abs("exec") + "/tool");

  // The listed directory holds a usable tool, yet the error is about the named file: nothing falls
  // back to the list.
  found = LookPath("plain/tool", Abs("exec"));
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().Text(), "exec: \"plain/tool\": permission denied");

  found = LookPath("dirs/tool", Abs("exec"));
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().Text(), "exec: \"dirs/tool\": is a directory");

  found = LookPath("./missing", Abs("exec"));
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().Text(), "exec: \"./missing\": stat ./missing: no such file or directory");
}

TEST_F(LookPathTest, NameIsQuotedInTheError) {
  // The quote and the line feed in the name come out escaped, so the error text stays on one line.
  Result<std::string> found = LookPath("a\"b\n", Abs("exec"));
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().Text(), "exec: \"a\\\"b\\n\": executable file not found in $PATH");
}

}  // namespace
}  // namespace ravelin::exec
