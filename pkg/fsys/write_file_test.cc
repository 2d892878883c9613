#include "pkg/fsys/write_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "pkg/fsys/testing/faulty_fs.h"
#include "pkg/fsys/testing/temp_dir.h"

namespace ravelin::fsys {
namespace {

using ::testing::ElementsAre;
using testing::FaultyFileSystem;
using testing::ListDir;
using testing::Lstat;
using testing::ReadFile;
using testing::ScopedUmask;
using testing::TempDir;

constexpr char kOld[] = "old content\nsecond line\n";
constexpr char kNew[] = "new content\n";
// The exit status of a child that could not set up its mount namespace.
constexpr int kCannotMount = 77;

class WriteFileAtomicTest : public ::testing::Test {
 protected:
  std::string Existing(const std::string& name, mode_t mode) {
    const std::string path = tmp_.Join(name);
    testing::WriteFile(path, kOld);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }

  TempDir tmp_;
  ScopedUmask umask_{022};
};

TEST_F(WriteFileAtomicTest, CreatesNewFileWithModeLessMask) {
  ScopedUmask mask(027);
  const std::string path = tmp_.Join("ldirectord.cf");
  ASSERT_TRUE(WriteFileAtomic(OS(), path, kNew));
  EXPECT_EQ(ReadFile(path), kNew);
  EXPECT_EQ(Lstat(path).st_mode & 07777, 0640u);
  EXPECT_THAT(ListDir(tmp_.path()), ElementsAre("ldirectord.cf"));
}

TEST_F(WriteFileAtomicTest, ReplacesFileKeepingItsBits) {
  const std::string path = Existing("ldirectord.cf", 0600);
  const ino_t before = Lstat(path).st_ino;
  ASSERT_TRUE(WriteFileAtomic(OS(), path, kNew));
  EXPECT_EQ(ReadFile(path), kNew);
  const struct stat st = Lstat(path);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(st.st_ino, before) << "expected a new file renamed into place";
  EXPECT_THAT(ListDir(tmp_.path()), ElementsAre("ldirectord.cf"));
}

TEST_F(WriteFileAtomicTest, ReplacesFileKeepingItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const std::string path = Existing("ldirectord.cf", 0640);
  ASSERT_EQ(::chown(path.c_str(), 4242, 4343), 0);
  const ino_t before = Lstat(path).st_ino;
  ASSERT_TRUE(WriteFileAtomic(OS(), path, kNew));
  const struct stat st = Lstat(path);
  EXPECT_EQ(ReadFile(path), kNew);
  EXPECT_NE(st.st_ino, before);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_gid, 4343u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(WriteFileAtomicTest, DirectoryIsRefusedBeforeAnythingIsCreated) {
  const std::string dir = tmp_.Join("ldirectord");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  auto written = WriteFileAtomic(OS(), dir, kNew);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Text(), "open " + dir + ": is a directory");
  EXPECT_THAT(ListDir(tmp_.path()), ElementsAre("ldirectord"));
  EXPECT_THAT(ListDir(dir), ElementsAre());
}

// A failure anywhere before the rename leaves the old file as it was and no hidden file.
struct FailureCase {
  std::string call;
  int err;
  int skip;
  std::string want;  // PATH stands for the file's path
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.call; }

class WriteFileAtomicFailureTest : public WriteFileAtomicTest,
                                   public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WriteFileAtomicFailureTest, KeepsPreviousFile) {
  const FailureCase& c = GetParam();
  const std::string path = Existing("ldirectord.cf", 0644);
  const ino_t before = Lstat(path).st_ino;
  FaultyFileSystem fs;
  fs.FailOn(c.call, c.err, c.skip);
  auto written = WriteFileAtomic(fs, path, kNew);
  ASSERT_FALSE(written) << c.call;
  std::string want = c.want;
  want.replace(want.find("PATH"), 4, path);
  EXPECT_EQ(written.error().Text(), want);
  EXPECT_EQ(ReadFile(path), kOld);
  EXPECT_EQ(Lstat(path).st_ino, before);
  EXPECT_THAT(ListDir(tmp_.path()), ElementsAre("ldirectord.cf"));
  EXPECT_EQ(fs.Count("rename"), c.call == "rename" ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    All, WriteFileAtomicFailureTest,
    ::testing::Values(FailureCase{"write", ENOSPC, 0, "write PATH: no space left on device"},
                      FailureCase{"fsync", EIO, 0, "sync PATH: input/output error"},
                      // The first close is that of the permission probe.
                      FailureCase{"close", EIO, 1, "close PATH: input/output error"},
                      FailureCase{"fchmod", EIO, 0, "chmod PATH: input/output error"},
                      FailureCase{"fstat", EIO, 0, "stat PATH: input/output error"},
                      // Out of space or inodes: writing in place instead could lose the old text.
                      FailureCase{"create", ENOSPC, 0, "open PATH: no space left on device"},
                      FailureCase{"open", EACCES, 0, "open PATH: permission denied"}),
    [](const auto& p) { return p.param.call; });

TEST_F(WriteFileAtomicTest, FailedRenameKeepsPreviousFile) {
  const std::string path = Existing("ldirectord.cf", 0644);
  const ino_t before = Lstat(path).st_ino;
  FaultyFileSystem fs;
  fs.FailOn("rename", EIO);
  auto written = WriteFileAtomic(fs, path, kNew);
  ASSERT_FALSE(written);
  EXPECT_THAT(
      written.error().Text(),
      ::testing::MatchesRegex("rename " + tmp_.path() + "/\\.ldirectord\\.cf\\.tmp[0-9a-f]+ " +
                              path + ": input/output error"));
  EXPECT_EQ(ReadFile(path), kOld);
  EXPECT_EQ(Lstat(path).st_ino, before);
  EXPECT_THAT(ListDir(tmp_.path()), ElementsAre("ldirectord.cf"));
}

// After the rename the new text is in place: a directory that cannot be synced is reported
// beside the success, named without a trailing slash however the path was written.
struct UnsyncedCase {
  std::string name;
  std::string file;  // under the scratch directory
  std::string call;
  int err;
  int skip;
  std::string want;  // DIR stands for the scratch directory
};
void PrintTo(const UnsyncedCase& c, std::ostream* os) { *os << c.name; }

class WriteFileAtomicUnsyncedTest : public WriteFileAtomicTest,
                                    public ::testing::WithParamInterface<UnsyncedCase> {};

TEST_P(WriteFileAtomicUnsyncedTest, SucceedsAndReportsIt) {
  const UnsyncedCase& c = GetParam();
  const std::string path = Existing("ldirectord.cf", 0644);
  const ino_t before = Lstat(path).st_ino;
  FaultyFileSystem fs;
  fs.FailOn(c.call, c.err, c.skip);
  auto written = WriteFileAtomic(fs, tmp_.path() + c.file, kNew);
  ASSERT_TRUE(written) << written.error().Text();
  ASSERT_TRUE(written->unsynced.has_value());
  std::string want = c.want;
  want.replace(want.find("DIR"), 3, tmp_.path());
  EXPECT_EQ(written->unsynced->Text(), want);
  EXPECT_EQ(fs.Count("rename"), 1);
  EXPECT_EQ(ReadFile(path), kNew);
  EXPECT_NE(Lstat(path).st_ino, before);
  EXPECT_THAT(ListDir(tmp_.path()), ElementsAre("ldirectord.cf"));
}

INSTANTIATE_TEST_SUITE_P(
    All, WriteFileAtomicUnsyncedTest,
    ::testing::Values(
        // The first fsync is the new file's, the first open the permission probe.
        UnsyncedCase{"SyncFails", "/ldirectord.cf", "fsync", EIO, 1,
                     "sync DIR: input/output error"},
        UnsyncedCase{"OpenFails", "/ldirectord.cf", "open", EACCES, 1,
                     "open DIR: permission denied"},
        UnsyncedCase{"DoubledSlash", "//ldirectord.cf", "fsync", EIO, 1,
                     "sync DIR: input/output error"}),
    [](const auto& p) { return p.param.name; });

TEST_F(WriteFileAtomicTest, SyncedWriteReportsNothing) {
  const std::string path = Existing("ldirectord.cf", 0644);
  auto written = WriteFileAtomic(OS(), path, kNew);
  ASSERT_TRUE(written);
  EXPECT_FALSE(written->unsynced.has_value());
}

// Where only the in-place write can do: the file itself gets the new text, keeps its inode
// and bits, and no hidden file is left beside it.
struct InPlaceCase {
  std::string name;
  std::string call;
  int err;
};
void PrintTo(const InPlaceCase& c, std::ostream* os) { *os << c.name; }

class WriteFileAtomicInPlaceTest : public WriteFileAtomicTest,
                                   public ::testing::WithParamInterface<InPlaceCase> {};

TEST_P(WriteFileAtomicInPlaceTest, RewritesTheFileItself) {
  const InPlaceCase& c = GetParam();
  const std::string path = Existing("ldirectord.cf", 0600);
  const ino_t before = Lstat(path).st_ino;
  FaultyFileSystem fs;
  fs.FailOn(c.call, c.err);
  ASSERT_TRUE(WriteFileAtomic(fs, path, kNew));
  EXPECT_GT(fs.Count(c.call), 0);
  EXPECT_EQ(ReadFile(path), kNew);
  EXPECT_EQ(Lstat(path).st_ino, before);
  EXPECT_EQ(Lstat(path).st_mode & 07777, 0600u);
  EXPECT_THAT(ListDir(tmp_.path()), ElementsAre("ldirectord.cf"));
}

INSTANTIATE_TEST_SUITE_P(
    All, WriteFileAtomicInPlaceTest,
    ::testing::Values(
        // No file may be created beside the target, though the target may be written.
        InPlaceCase{"CreateNotPermitted", "create", EACCES},
        InPlaceCase{"CreateOnReadOnlyDirectory", "create", EROFS},
        // The target is a mount point, such as a file bind-mounted into a container.
        InPlaceCase{"RenameOverMountPoint", "rename", EBUSY},
        InPlaceCase{"RenameAcrossMounts", "rename", EXDEV}),
    [](const auto& p) { return p.param.name; });

// The real case behind RenameOverMountPoint, in a mount namespace of a child process so that
// nobody else sees the bind mount.
TEST_F(WriteFileAtomicTest, BindMountedTargetIsWrittenInPlace) {
  const std::string path = Existing("ldirectord.cf", 0644);
  const std::string source = Existing("mounted.cf", 0644);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(kCannotMount);
    }
    ::_exit(WriteFileAtomic(OS(), path, kNew) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotMount) GTEST_SKIP() << "needs the right to mount";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(source), kNew);
  EXPECT_EQ(ReadFile(path), kOld);  // the mount point itself, seen without the mount
  EXPECT_THAT(ListDir(tmp_.path()), ElementsAre("ldirectord.cf", "mounted.cf"));
}

TEST_F(WriteFileAtomicTest, WritesInPlaceWhenOwnerCannotBeCarriedOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const std::string path = Existing("ldirectord.cf", 0644);
  ASSERT_EQ(::chown(path.c_str(), 4242, 4343), 0);
  const ino_t before = Lstat(path).st_ino;
  FaultyFileSystem fs;
  fs.FailOn("fchown", EPERM);
  ASSERT_TRUE(WriteFileAtomic(fs, path, kNew));
  const struct stat st = Lstat(path);
  EXPECT_EQ(ReadFile(path), kNew);
  EXPECT_EQ(st.st_ino, before);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_THAT(ListDir(tmp_.path()), ElementsAre("ldirectord.cf"));
}

TEST_F(WriteFileAtomicTest, WritesInPlaceWhenHardLinked) {
  const std::string path = Existing("ldirectord.cf", 0644);
  const std::string other = tmp_.Join("other.cf");
  ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(OS(), path, kNew));
  EXPECT_EQ(ReadFile(path), kNew);
  EXPECT_EQ(ReadFile(other), kNew);
  EXPECT_EQ(Lstat(path).st_ino, Lstat(other).st_ino);
  EXPECT_THAT(ListDir(tmp_.path()), ElementsAre("ldirectord.cf", "other.cf"));
}

TEST_F(WriteFileAtomicTest, FollowsLinksAndKeepsThem) {
  ASSERT_EQ(::mkdir(tmp_.Join("real").c_str(), 0755), 0);
  const std::string target = Existing("real/ldirectord.cf", 0600);
  // link -> hop (absolute) -> real/ldirectord.cf (relative)
  ASSERT_EQ(::symlink("real/ldirectord.cf", tmp_.Join("hop").c_str()), 0);
  ASSERT_EQ(::symlink(tmp_.Join("hop").c_str(), tmp_.Join("link").c_str()), 0);
  const ino_t before = Lstat(target).st_ino;

  ASSERT_TRUE(WriteFileAtomic(OS(), tmp_.Join("link"), kNew));
  EXPECT_EQ(ReadFile(target), kNew);
  EXPECT_NE(Lstat(target).st_ino, before);
  EXPECT_EQ(Lstat(target).st_mode & 07777, 0600u);
  EXPECT_TRUE(S_ISLNK(Lstat(tmp_.Join("link")).st_mode));
  EXPECT_TRUE(S_ISLNK(Lstat(tmp_.Join("hop")).st_mode));
  EXPECT_THAT(ListDir(tmp_.path()), ElementsAre("hop", "link", "real"));
  EXPECT_THAT(ListDir(tmp_.Join("real")), ElementsAre("ldirectord.cf"));
}

TEST_F(WriteFileAtomicTest, DanglingLinkGetsItsTargetCreated) {
  ASSERT_EQ(::symlink("target.cf", tmp_.Join("link").c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(OS(), tmp_.Join("link"), kNew));
  EXPECT_EQ(ReadFile(tmp_.Join("target.cf")), kNew);
  EXPECT_EQ(Lstat(tmp_.Join("target.cf")).st_mode & 07777, 0644u);
  EXPECT_TRUE(S_ISLNK(Lstat(tmp_.Join("link")).st_mode));
  EXPECT_THAT(ListDir(tmp_.path()), ElementsAre("link", "target.cf"));
}

TEST_F(WriteFileAtomicTest, LinkLoopFailsAsOpenWould) {
  ASSERT_EQ(::symlink("b", tmp_.Join("a").c_str()), 0);
  ASSERT_EQ(::symlink("a", tmp_.Join("b").c_str()), 0);
  auto written = WriteFileAtomic(OS(), tmp_.Join("a"), kNew);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Text(),
            "open " + tmp_.Join("a") + ": too many levels of symbolic links");
  EXPECT_THAT(ListDir(tmp_.path()), ElementsAre("a", "b"));
}

TEST_F(WriteFileAtomicTest, MissingDirectoryFailsAsOpenWould) {
  const std::string path = tmp_.Join("missing/ldirectord.cf");
  auto written = WriteFileAtomic(OS(), path, kNew);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Text(), "open " + path + ": no such file or directory");
}

}  // namespace
}  // namespace ravelin::fsys
