/*
 * Runs MkdirAll on real scratch directories under a fixed file-creation mask: missing ancestors,
 * existing directories, a file in the way, and a mkdir that fails partway. The last case uses the
 * faulty file system, the others the real one.
 */
#include "pkg/fsys/mkdir_all.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "pkg/fsys/testing/faulty_fs.h"
#include "pkg/fsys/testing/temp_dir.h"

namespace ravelin::fsys {
namespace {

using testing::FaultyFileSystem;
using testing::Lstat;
using testing::ScopedUmask;
using testing::TempDir;

// The mask is set for each test so that the expected modes do not depend on the environment: 0755
// less 027 gives 0750.
class MkdirAllTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  ScopedUmask umask_{027};
};

TEST_F(MkdirAllTest, MakesMissingAncestorsWithModeLessMask) {
  const std::string deep = tmp_.Join("a/b/c");
  ASSERT_TRUE(MkdirAll(OS(), deep, 0755));
  for (const char* d : {"a", "a/b", "a/b/c"}) {
    const struct stat st = Lstat(tmp_.Join(d));
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << d;
    EXPECT_EQ(st.st_mode & 07777, 0750u) << d;
  }
}

TEST_F(MkdirAllTest, LeavesExistingDirectoriesAlone) {
  ASSERT_EQ(::mkdir(tmp_.Join("a").c_str(), 0700), 0);
  // The trailing slashes are skipped when the parent is worked out, so the parent is "a" and not
  // "a/b" again.
  ASSERT_TRUE(MkdirAll(OS(), tmp_.Join("a/b//"), 0755));
  EXPECT_EQ(Lstat(tmp_.Join("a")).st_mode & 07777, 0700u);
  EXPECT_TRUE(S_ISDIR(Lstat(tmp_.Join("a/b")).st_mode));
  EXPECT_TRUE(MkdirAll(OS(), tmp_.path(), 0755));
}

TEST_F(MkdirAllTest, FileInTheWay) {
  testing::WriteFile(tmp_.Join("f"), "x");
  auto made = MkdirAll(OS(), tmp_.Join("f"), 0755);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Text(), "mkdir " + tmp_.Join("f") + ": not a directory");

  // The walk up stops at the first element that exists, the file.
  made = MkdirAll(OS(), tmp_.Join("f/x/y"), 0755);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Text(), "mkdir " + tmp_.Join("f") + ": not a directory");
}

TEST_F(MkdirAllTest, FailureNamesTheDirectoryAndKeepsWhatWasMade) {
  FaultyFileSystem fs;
  // Parents are made first, so the skipped call makes "a" and the second, for "a/b", fails;
  // "a/b/c" is never tried.
  fs.FailOn("mkdir", EACCES, /*skip=*/1);
  auto made = MkdirAll(fs, tmp_.Join("a/b/c"), 0755);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Text(), "mkdir " + tmp_.Join("a/b") + ": permission denied");
  EXPECT_TRUE(S_ISDIR(Lstat(tmp_.Join("a")).st_mode));
  // The Lstat helper returns a zeroed record on failure, so mode 0 shows that "a/b" does not
  // exist.
  EXPECT_EQ(Lstat(tmp_.Join("a/b")).st_mode, 0u);
}

}  // namespace
}  // namespace ravelin::fsys
