#include "pkg/fsys/mkdir_all.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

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

// A NUL would end the C string of the path: the directory named by the part before it must
// not be made instead.
TEST_F(MkdirAllTest, NulInThePathIsRefused) {
  const std::string path = tmp_.Join(std::string("a\0b/c", 5));
  auto made = MkdirAll(OS(), path, 0755);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Text(),
            "mkdir " + tmp_.Join(std::string("a\0b", 3)) + ": invalid argument");
  EXPECT_EQ(Lstat(tmp_.Join("a")).st_mode, 0u);
}

// The depth of the path is the caller's to choose: a path of a million elements fails where
// the kernel would, at PATH_MAX bytes, and does not run out of stack on the way.
TEST_F(MkdirAllTest, DeepPathFailsAtPathMax) {
  std::string path = tmp_.path();
  for (int i = 0; i < 1'000'000; ++i) path += "/a";
  auto made = MkdirAll(OS(), path, 0755);
  ASSERT_FALSE(made);
  const std::string& text = made.error().Text();
  const std::string suffix = ": file name too long";
  ASSERT_TRUE(text.starts_with("mkdir ") && text.ends_with(suffix)) << text.substr(0, 200);
  const std::string named = text.substr(6, text.size() - 6 - suffix.size());
  EXPECT_TRUE(path.starts_with(named));
  EXPECT_GE(named.size(), static_cast<size_t>(PATH_MAX));
  EXPECT_LT(named.size(), static_cast<size_t>(PATH_MAX) + 2);
  // Everything up to there was made.
  EXPECT_TRUE(S_ISDIR(Lstat(named.substr(0, named.rfind('/'))).st_mode));
}

// While directories are made, another thread keeps swapping a directory on the path with a
// link to a second directory. Each element is made inside the directory found for the one
// before it, so the walk never makes one under the other directory's name and then looks
// for it in the first: every call succeeds.
TEST_F(MkdirAllTest, DirectorySwappedWithALinkOnTheWay) {
  const std::string real = tmp_.Join("d");
  const std::string other = tmp_.Join("other");
  const std::string link = tmp_.Join("swap");
  ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(other.c_str(), link.c_str()), 0);
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    while (!done.load()) {
      ::renameat2(AT_FDCWD, real.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    }
  });
  int failed = 0;
  for (int i = 0; i < 2000; ++i) {
    auto made = MkdirAll(OS(), fmt::format("{}/{}/x/y", real, i), 0755);
    if (!made) ++failed;
  }
  done.store(true);
  swapper.join();
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace ravelin::fsys
