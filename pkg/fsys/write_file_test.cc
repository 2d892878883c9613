#include "pkg/fsys/write_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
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

// A file's extended attributes, read with the system calls themselves.
std::map<std::string, std::string> Xattrs(const std::string& path) {
  std::map<std::string, std::string> attrs;
  char names[4096];
  const ssize_t n = ::listxattr(path.c_str(), names, sizeof names);
  EXPECT_GE(n, 0) << path;
  for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    char value[4096];
    const ssize_t size = ::getxattr(path.c_str(), names + at, value, sizeof value);
    EXPECT_GE(size, 0) << names + at;
    attrs[names + at] = std::string(value, static_cast<size_t>(std::max<ssize_t>(size, 0)));
  }
  return attrs;
}

void SetXattr(const std::string& path, const std::string& name, const std::string& value) {
  ASSERT_EQ(::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0)
      << name << ": " << std::strerror(errno);
}

// A POSIX ACL in the form the kernel keeps in system.posix_acl_access and
// system.posix_acl_default: version 2, then tag, permissions and id of each entry, little
// endian.
struct AclEntry {
  uint16_t tag;
  uint16_t perm;
  uint32_t id;
};
constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr uint32_t kNoId = 0xffffffff;

std::string Acl(std::initializer_list<AclEntry> entries) {
  std::string raw;
  auto put = [&raw](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) raw += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return raw;
}

// user::rw-, user:4242:r--, group::r--, mask::r--, other::---
const std::string kAccessAcl = Acl({{kUserObj, 6, kNoId},
                                    {kUser, 4, 4242},
                                    {kGroupObj, 4, kNoId},
                                    {kMask, 4, kNoId},
                                    {kOther, 0, kNoId}});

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
                      // The first close is the new file's.
                      FailureCase{"close", EIO, 0, "close PATH: input/output error"},
                      FailureCase{"fchmod", EIO, 0, "chmod PATH: input/output error"},
                      // The first three are the lookup's (what is at the name, the file
                      // opened for writing) and the lock's; the fourth is the new file's.
                      FailureCase{"fstat", EIO, 3, "stat PATH: input/output error"},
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
  EXPECT_THAT(written.error().Text(),
              ::testing::MatchesRegex("rename " + tmp_.path() + "/\\.ldirectord\\.cf\\." +
                                      std::to_string(::getpid()) + "\\.tmp[0-9a-f]+ " + path +
                                      ": input/output error"));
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

INSTANTIATE_TEST_SUITE_P(All, WriteFileAtomicUnsyncedTest,
                         ::testing::Values(
                             // The first fsync is the new file's; the first open is the permission
                             // probe, the second the one that locks the new file.
                             UnsyncedCase{"SyncFails", "/ldirectord.cf", "fsync", EIO, 1,
                                          "sync DIR: input/output error"},
                             UnsyncedCase{"OpenFails", "/ldirectord.cf", "open", EACCES, 2,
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
  int skip = 0;
};
void PrintTo(const InPlaceCase& c, std::ostream* os) { *os << c.name; }

class WriteFileAtomicInPlaceTest : public WriteFileAtomicTest,
                                   public ::testing::WithParamInterface<InPlaceCase> {};

TEST_P(WriteFileAtomicInPlaceTest, RewritesTheFileItself) {
  const InPlaceCase& c = GetParam();
  const std::string path = Existing("ldirectord.cf", 0600);
  SetXattr(path, "user.origin", "operator");
  const ino_t before = Lstat(path).st_ino;
  FaultyFileSystem fs;
  fs.FailOn(c.call, c.err, c.skip);
  ASSERT_TRUE(WriteFileAtomic(fs, path, kNew));
  EXPECT_GT(fs.Count(c.call), c.skip);
  EXPECT_EQ(ReadFile(path), kNew);
  EXPECT_EQ(Lstat(path).st_ino, before);
  EXPECT_EQ(Lstat(path).st_mode & 07777, 0600u);
  EXPECT_EQ(Xattrs(path), (std::map<std::string, std::string>{{"user.origin", "operator"}}));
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
        InPlaceCase{"RenameAcrossMounts", "rename", EXDEV},
        // The extended attributes cannot be carried over to the new file.
        InPlaceCase{"ListingFails", "listxattr", EIO},
        InPlaceCase{"ListingTheNewFileFails", "listxattr", EIO, 1},
        InPlaceCase{"ReadingFails", "getxattr", EIO},
        InPlaceCase{"SettingNotPermitted", "setxattr", EPERM}),
    [](const auto& p) { return p.param.name; });

TEST_F(WriteFileAtomicTest, ReplacementCarriesExtendedAttributesAndACL) {
  const std::string path = Existing("ldirectord.cf", 0640);
  SetXattr(path, "user.origin", "operator");
  SetXattr(path, "user.empty", "");
  SetXattr(path, "user.binary", std::string("\0\x01\xff", 3));
  SetXattr(path, "user.long", std::string(2000, 'x'));
  SetXattr(path, "system.posix_acl_access", kAccessAcl);
  const std::map<std::string, std::string> attrs = Xattrs(path);
  ASSERT_EQ(attrs.size(), 5u);
  const ino_t before = Lstat(path).st_ino;

  ASSERT_TRUE(WriteFileAtomic(OS(), path, kNew));
  EXPECT_EQ(ReadFile(path), kNew);
  EXPECT_NE(Lstat(path).st_ino, before);
  EXPECT_EQ(Xattrs(path), attrs);
  EXPECT_EQ(Lstat(path).st_mode & 07777, 0640u);
  EXPECT_THAT(ListDir(tmp_.path()), ElementsAre("ldirectord.cf"));
}

// A directory whose default ACL the old file no longer carries: the replacement, which gets
// that ACL when it is created, must not keep it.
class WriteFileAtomicDefaultAclTest : public WriteFileAtomicTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
    SetXattr(dir_, "system.posix_acl_default", kAccessAcl);
    testing::WriteFile(path_, kOld);
    ASSERT_EQ(Xattrs(path_).count("system.posix_acl_access"), 1u);
    ASSERT_EQ(::removexattr(path_.c_str(), "system.posix_acl_access"), 0);
    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    SetXattr(path_, "user.origin", "operator");
  }

  const std::string dir_ = tmp_.Join("etc");
  const std::string path_ = dir_ + "/ldirectord.cf";
  const std::map<std::string, std::string> want_ = {{"user.origin", "operator"}};
};

TEST_F(WriteFileAtomicDefaultAclTest, ReplacementDropsTheInheritedACL) {
  const ino_t before = Lstat(path_).st_ino;
  ASSERT_TRUE(WriteFileAtomic(OS(), path_, kNew));
  EXPECT_EQ(ReadFile(path_), kNew);
  EXPECT_NE(Lstat(path_).st_ino, before);
  EXPECT_EQ(Xattrs(path_), want_);
  EXPECT_EQ(Lstat(path_).st_mode & 07777, 0644u);
  EXPECT_THAT(ListDir(dir_), ElementsAre("ldirectord.cf"));
}

TEST_F(WriteFileAtomicDefaultAclTest, WritesInPlaceWhenTheInheritedACLCannotBeDropped) {
  const ino_t before = Lstat(path_).st_ino;
  FaultyFileSystem fs;
  fs.FailOn("removexattr", EPERM);
  ASSERT_TRUE(WriteFileAtomic(fs, path_, kNew));
  EXPECT_EQ(fs.Count("removexattr"), 1);
  EXPECT_EQ(ReadFile(path_), kNew);
  EXPECT_EQ(Lstat(path_).st_ino, before);
  EXPECT_EQ(Xattrs(path_), want_);
  EXPECT_THAT(ListDir(dir_), ElementsAre("ldirectord.cf"));
}

// A file system without extended attributes has none to carry over.
TEST_F(WriteFileAtomicTest, NoExtendedAttributesOnTheFileSystem) {
  const std::string path = Existing("ldirectord.cf", 0600);
  const ino_t before = Lstat(path).st_ino;
  FaultyFileSystem fs;
  fs.FailOn("listxattr", ENOTSUP);
  ASSERT_TRUE(WriteFileAtomic(fs, path, kNew));
  EXPECT_EQ(fs.Count("listxattr"), 2);
  EXPECT_EQ(ReadFile(path), kNew);
  EXPECT_NE(Lstat(path).st_ino, before);
  EXPECT_EQ(Lstat(path).st_mode & 07777, 0600u);
}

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

// What a test puts at the target's name: gives the reason to skip when it cannot.
using MakeNode = std::function<std::string(const std::string& path)>;

std::string MakeFifo(const std::string& path) {
  return ::mkfifo(path.c_str(), 0600) == 0 ? "" : std::strerror(errno);
}

std::string MakeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return "the scratch path is too long for a socket";
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const std::string why = rc == 0 ? "" : std::strerror(errno);
  ::close(fd);
  return why;
}

MakeNode MakeDevice(mode_t type, dev_t dev) {
  return [type, dev](const std::string& path) -> std::string {
    if (::mknod(path.c_str(), type | 0600, dev) == 0) return "";
    return std::string("mknod needs CAP_MKNOD: ") + std::strerror(errno);
  };
}

std::string LinkToDevNull(const std::string& path) {
  return ::symlink("/dev/null", path.c_str()) == 0 ? "" : std::strerror(errno);
}

// Something other than a regular file at the name: refused at once, without opening it (a
// FIFO would block the write, a device would be written), and left as it was.
struct NodeCase {
  std::string name;
  MakeNode make;
  mode_t type;  // what is left at the end of the links
  std::string want;
};
void PrintTo(const NodeCase& c, std::ostream* os) { *os << c.name; }

class WriteFileAtomicNodeTest : public WriteFileAtomicTest,
                                public ::testing::WithParamInterface<NodeCase> {};

TEST_P(WriteFileAtomicNodeTest, IsRefusedAndLeftAlone) {
  const NodeCase& c = GetParam();
  const std::string path = tmp_.Join("ldirectord.cf");
  if (const std::string why = c.make(path); !why.empty()) GTEST_SKIP() << why;
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  FaultyFileSystem fs;
  auto written = WriteFileAtomic(fs, path, kNew);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Text(), "open " + path + ": " + c.want);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & S_IFMT, c.type);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_THAT(ListDir(tmp_.path()), ElementsAre("ldirectord.cf"));
  // Looked at through handles that open nothing; nothing was opened to be written.
  EXPECT_EQ(fs.Count("open"), 0);
  EXPECT_EQ(fs.Count("create"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    All, WriteFileAtomicNodeTest,
    ::testing::Values(NodeCase{"Fifo", MakeFifo, S_IFIFO, "is a named pipe"},
                      NodeCase{"Socket", MakeSocket, S_IFSOCK, "is a socket"},
                      NodeCase{"CharacterDevice", MakeDevice(S_IFCHR, makedev(1, 3)), S_IFCHR,
                               "is a character device"},
                      NodeCase{"BlockDevice", MakeDevice(S_IFBLK, makedev(7, 200)), S_IFBLK,
                               "is a block device"},
                      NodeCase{"LinkToDevNull", LinkToDevNull, S_IFCHR, "is a character device"}),
    [](const auto& p) { return p.param.name; });

// A FIFO put at the name between the look at it and the open for writing: the open does not
// wait for a reader, and the FIFO is refused.
class FifoSwappingFileSystem : public OSFileSystem {
 public:
  explicit FifoSwappingFileSystem(std::string path) : path_(std::move(path)) {}
  int OpenAt(int dir, const std::string& name, int flags, mode_t mode, int& fd) override {
    if ((flags & O_ACCMODE) == O_WRONLY && !swapped) {
      swapped = true;
      EXPECT_EQ(::unlink(path_.c_str()), 0);
      EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    }
    return OSFileSystem::OpenAt(dir, name, flags, mode, fd);
  }
  bool swapped = false;

 private:
  std::string path_;
};

TEST_F(WriteFileAtomicTest, FifoSwappedInBeforeTheOpenIsRefusedWithoutWaiting) {
  const std::string path = Existing("ldirectord.cf", 0644);
  FifoSwappingFileSystem fs(path);
  auto written = WriteFileAtomic(fs, path, kNew);
  ASSERT_FALSE(written);
  EXPECT_TRUE(fs.swapped);
  EXPECT_EQ(written.error().Text(), "open " + path + ": is a named pipe");
  EXPECT_TRUE(S_ISFIFO(Lstat(path).st_mode));
  EXPECT_THAT(ListDir(tmp_.path()), ElementsAre("ldirectord.cf"));
}

// A NUL would end the C string of the path: the file named by the part before it must not
// be written instead.
TEST_F(WriteFileAtomicTest, NulInThePathIsRefused) {
  for (const std::string& name :
       {std::string("ldirectord.cf\0.bak", 18), std::string("ldirectord.cf\0/x", 16)}) {
    const std::string path = tmp_.Join(name);
    auto written = WriteFileAtomic(OS(), path, kNew);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().Text(), "open " + path + ": invalid argument");
    EXPECT_THAT(ListDir(tmp_.path()), ElementsAre());
  }
}

// The kernel refuses to follow, for us, a link that a stranger put in a sticky directory
// that anyone may write, where fs.protected_symlinks is on. The writer follows the final
// link itself, so it must refuse the same.
class SymlinkProtection : public OSFileSystem {
 public:
  explicit SymlinkProtection(bool on) : on_(on) {}
  bool ProtectsSymlinks() override { return on_; }

 private:
  bool on_;
};

TEST_F(WriteFileAtomicTest, LinksOfStrangersInStickyDirectoriesAreNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  ASSERT_EQ(::mkdir(tmp_.Join("etc").c_str(), 0700), 0);
  const std::string target = Existing("etc/secret.cf", 0600);
  const std::string sticky = tmp_.Join("shared");
  ASSERT_EQ(::mkdir(sticky.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const std::string link = sticky + "/ldirectord.cf";
  struct Case {
    uid_t link_owner;
    mode_t dir_mode;
    bool protection;
    bool followed;
  };
  const uid_t me = ::geteuid();
  for (const Case& c :
       {Case{4242, 01777, true, false}, Case{4242, 01777, false, true}, Case{me, 01777, true, true},
        Case{4242, 0777, true, true}, Case{4242, 01775, true, true}}) {
    SCOPED_TRACE(::testing::Message()
                 << c.link_owner << " " << std::oct << c.dir_mode << " " << c.protection);
    testing::WriteFile(target, kOld);
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), c.dir_mode), 0);
    SymlinkProtection fs(c.protection);
    auto written = WriteFileAtomic(fs, link, kNew);
    if (c.followed) {
      ASSERT_TRUE(written) << written.error().Text();
      EXPECT_EQ(ReadFile(target), kNew);
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().Text(), "open " + link + ": permission denied");
      EXPECT_EQ(ReadFile(target), kOld);
    }
    EXPECT_THAT(ListDir(tmp_.Join("etc")), ElementsAre("secret.cf"));
    EXPECT_THAT(ListDir(sticky), ElementsAre("ldirectord.cf"));
  }
}

// While writes run, another process keeps swapping the directory on the path with a link
// to a second directory (rename with RENAME_EXCHANGE, so that the name always exists).
// Each write works in one of the two, start to end: it succeeds, and no hidden file is left
// in either. Bounded by a count of writes and by time; the figures are printed.
TEST_F(WriteFileAtomicTest, DirectorySwappedWithALinkLeavesNoHiddenFile) {
  constexpr int kWrites = 3000;
  constexpr auto kAtMost = std::chrono::seconds(3);
  const std::string real = tmp_.Join("d");
  const std::string other = tmp_.Join("other");
  const std::string link = tmp_.Join("swap");
  ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(other.c_str(), link.c_str()), 0);
  std::atomic<bool> done{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (!done.load()) {
      if (::renameat2(AT_FDCWD, real.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) {
        swaps.fetch_add(1);
      }
    }
  });
  const std::string path = real + "/ldirectord.cf";
  const auto start = std::chrono::steady_clock::now();
  int writes = 0;
  int failed = 0;
  while (writes < kWrites && std::chrono::steady_clock::now() - start < kAtMost) {
    auto written = WriteFileAtomic(OS(), path, writes % 2 == 0 ? kNew : kOld);
    if (!written) {
      ADD_FAILURE() << written.error().Text();
      ++failed;
    }
    ++writes;
  }
  done.store(true);
  swapper.join();
  std::cout << writes << " writes, " << failed << " failed, " << swaps.load() << " swaps\n";
  EXPECT_GT(swaps.load(), 0);
  for (const std::string& dir : {real, other, link}) {
    const std::vector<std::string> names = ListDir(dir);
    EXPECT_TRUE(names.empty() || names == std::vector<std::string>{"ldirectord.cf"})
        << dir << ": " << ::testing::PrintToString(names);
  }
}

// With an allow-list: an entry directory "allowed/", an entry file "ha.d/ldirectord.cf" and
// an entry directory reached through a link, "lnk/" (to "real/"); "secret/" holds a file
// that no write may reach.
class WriteFileAtomicAllowedTest : public WriteFileAtomicTest {
 protected:
  void SetUp() override {
    for (const char* d : {"allowed", "allowed/sub", "ha.d", "real", "secret"}) {
      ASSERT_EQ(::mkdir(tmp_.Join(d).c_str(), 0755), 0) << d;
    }
    ASSERT_EQ(::symlink("real", tmp_.Join("lnk").c_str()), 0);
    ASSERT_EQ(::symlink("allowed", tmp_.Join("to-allowed").c_str()), 0);
    testing::WriteFile(tmp_.Join("secret/target.cf"), kOld);
    auto parsed = AllowedPaths::Parse(
        {tmp_.Join("allowed/"), tmp_.Join("ha.d/ldirectord.cf"), tmp_.Join("lnk/")});
    ASSERT_TRUE(parsed) << parsed.error().why;
    allowed_.emplace(std::move(*parsed));
  }
  void Link(const std::string& target, const std::string& name) {
    ASSERT_EQ(::symlink(target.c_str(), tmp_.Join(name).c_str()), 0) << name;
  }
  // The secret file is as it was, and nothing was added beside it.
  void ExpectSecretUntouched() {
    EXPECT_EQ(ReadFile(tmp_.Join("secret/target.cf")), kOld);
    EXPECT_THAT(ListDir(tmp_.Join("secret")), ElementsAre("target.cf"));
  }

  std::optional<AllowedPaths> allowed_;
};

struct AllowedCase {
  std::string name;
  std::string path;     // under the scratch directory, unless absolute or relative as is
  std::string link;     // when not empty: the link made at `path` first, to this target
  std::string written;  // the file that gets the text; empty when the write is refused
};
void PrintTo(const AllowedCase& c, std::ostream* os) { *os << c.name; }

class WriteFileAtomicAllowedCaseTest : public WriteFileAtomicAllowedTest,
                                       public ::testing::WithParamInterface<AllowedCase> {};

TEST_P(WriteFileAtomicAllowedCaseTest, WritesOnlyWhereAllowed) {
  const AllowedCase& c = GetParam();
  const std::string path = c.path.starts_with("rel:") ? c.path.substr(4) : tmp_.Join(c.path);
  if (!c.link.empty()) Link(c.link, c.path);
  auto written = WriteFileAtomic(OS(), path, kNew, &*allowed_);
  if (c.written.empty()) {
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().Is(ErrNotAllowed()));
    EXPECT_EQ(written.error().Text(), path + ": not in the allowed paths");
  } else {
    ASSERT_TRUE(written) << written.error().Text();
    EXPECT_EQ(ReadFile(tmp_.Join(c.written)), kNew);
  }
  ExpectSecretUntouched();
  for (const char* d : {"allowed", "allowed/sub", "ha.d", "real"}) {
    for (const std::string& name : ListDir(tmp_.Join(d))) {
      EXPECT_FALSE(name.starts_with(".")) << d << "/" << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, WriteFileAtomicAllowedCaseTest,
    ::testing::Values(
        AllowedCase{"FileInAllowedDirectory", "allowed/ldirectord.cf", "", "allowed/ldirectord.cf"},
        AllowedCase{"AllowedFile", "ha.d/ldirectord.cf", "", "ha.d/ldirectord.cf"},
        AllowedCase{"AllowedDirectoryThatIsALink", "lnk/ldirectord.cf", "", "real/ldirectord.cf"},
        AllowedCase{"LinkWithinTheDirectory", "allowed/ldirectord.cf", "real.cf",
                    "allowed/real.cf"},
        AllowedCase{"LinkToAnotherAllowedFile", "allowed/ldirectord.cf", "../ha.d/ldirectord.cf",
                    "ha.d/ldirectord.cf"},
        AllowedCase{"LinkOut", "allowed/ldirectord.cf", "../secret/target.cf", ""},
        AllowedCase{"DanglingLinkOut", "allowed/ldirectord.cf", "../secret/new.cf", ""},
        AllowedCase{"LinkIntoASubdirectory", "allowed/ldirectord.cf", "sub/ldirectord.cf", ""},
        AllowedCase{"LinkToTheDirectoryItself", "allowed/ldirectord.cf", ".", ""},
        AllowedCase{"SubdirectoryOfAnAllowedOne", "allowed/sub/ldirectord.cf", "", ""},
        AllowedCase{"LinkedDirectoryNotInTheList", "to-allowed/ldirectord.cf", "", ""},
        AllowedCase{"DotDot", "allowed/../secret/target.cf", "", ""},
        AllowedCase{"DotDotBackIn", "allowed/../allowed/ldirectord.cf", "", ""},
        AllowedCase{"Relative", "rel:ldirectord.cf", "", ""},
        AllowedCase{"EntryIsNotAPrefix", "ha.d/ldirectord.cf.bak", "", ""},
        AllowedCase{"OtherFileBesideAnAllowedFile", "ha.d/authkeys", "", ""},
        AllowedCase{"AllowedDirectoryItself", "allowed", "", ""}),
    [](const auto& p) { return p.param.name; });

// While writes of an allowed name run, another thread keeps swapping what is at that name
// with a link out of the allowed directory. Each write lands in the allowed directory or is
// refused; the file behind the link is never written, and no hidden file is left.
TEST_F(WriteFileAtomicAllowedTest, LinkSwappedInAtTheNameNeverLeadsOut) {
  constexpr int kWrites = 3000;
  constexpr auto kAtMost = std::chrono::seconds(3);
  const std::string path = tmp_.Join("allowed/ldirectord.cf");
  const std::string spare = tmp_.Join("allowed/spare");
  testing::WriteFile(path, kOld);
  Link("../secret/target.cf", "allowed/spare");
  std::atomic<bool> done{false};
  std::atomic<long> swaps{0};
  // A write that renames its file over the link takes the link away: the link and a regular
  // file are put at the name in turn, each made anew beside it and swapped in.
  std::thread swapper([&] {
    for (long turn = 0; !done.load(); ++turn) {
      ::unlink(spare.c_str());
      const bool made = turn % 2 == 0 ? ::symlink("../secret/target.cf", spare.c_str()) == 0
                                      : ::mknod(spare.c_str(), S_IFREG | 0644, 0) == 0;
      if (made &&
          ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE) == 0) {
        swaps.fetch_add(1);
      }
    }
  });
  const auto start = std::chrono::steady_clock::now();
  int writes = 0;
  int refused = 0;
  while (writes < kWrites && std::chrono::steady_clock::now() - start < kAtMost) {
    auto written = WriteFileAtomic(OS(), path, kNew, &*allowed_);
    if (!written) {
      EXPECT_TRUE(written.error().Is(ErrNotAllowed())) << written.error().Text();
      ++refused;
    }
    ++writes;
  }
  done.store(true);
  swapper.join();
  std::cout << writes << " writes, " << refused << " refused, " << swaps.load() << " swaps\n";
  EXPECT_GT(swaps.load(), 0);
  EXPECT_GT(refused, 0);
  ExpectSecretUntouched();
  for (const std::string& name : ListDir(tmp_.Join("allowed"))) {
    EXPECT_TRUE(name == "ldirectord.cf" || name == "spare" || name == "sub") << name;
  }
}

// The id of a process that has ended and been reaped.
pid_t GonePid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  EXPECT_GT(pid, 0);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return pid;
}

// Whether someone holds a lock on the file at `path`, as a later write's cleanup would find.
bool LockedByAnother(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}

// A file system that looks whether the hidden file is locked while it is written and when it
// is renamed.
class LockObservingFileSystem : public OSFileSystem {
 public:
  int WriteAll(int fd, std::string_view data) override {
    locked_while_written = LockedByAnother(fmt::format("/proc/self/fd/{}", fd));
    return OSFileSystem::WriteAll(fd, data);
  }
  int RenameAt(int dir, const std::string& from, const std::string& to) override {
    locked_when_renamed = LockedByAnother(fmt::format("/proc/self/fd/{}/{}", dir, from));
    return OSFileSystem::RenameAt(dir, from, to);
  }
  bool locked_while_written = false;
  bool locked_when_renamed = false;
};

TEST_F(WriteFileAtomicTest, HiddenFileIsLockedUntilRenamed) {
  const std::string path = Existing("ldirectord.cf", 0644);
  LockObservingFileSystem fs;
  ASSERT_TRUE(WriteFileAtomic(fs, path, kNew));
  EXPECT_TRUE(fs.locked_while_written);
  EXPECT_TRUE(fs.locked_when_renamed);
  EXPECT_EQ(ReadFile(path), kNew);
}

// A writer in another PID namespace, whose id means nothing to a cleanup here, may lose its
// new hidden file to that cleanup before it has locked it: the cleanup holds the lock, or has
// removed the file already. The writer gives that file up and makes another.
class RacedFileSystem : public OSFileSystem {
 public:
  explicit RacedFileSystem(bool cleanup_done) : cleanup_done_(cleanup_done) {}
  ~RacedFileSystem() override {
    if (held_ >= 0) ::close(held_);
  }
  int TryLock(int fd) override {
    if (!raced_) {
      raced_ = true;
      char name[PATH_MAX] = {};
      EXPECT_GT(::readlink(fmt::format("/proc/self/fd/{}", fd).c_str(), name, sizeof name - 1), 0);
      held_ = ::open(name, O_RDONLY | O_CLOEXEC);
      EXPECT_EQ(::flock(held_, LOCK_EX | LOCK_NB), 0);
      EXPECT_EQ(::unlink(name), 0);
      if (cleanup_done_) {
        ::close(held_);
        held_ = -1;
      }
    }
    return OSFileSystem::TryLock(fd);
  }
  bool raced() const { return raced_; }

 private:
  bool cleanup_done_;
  bool raced_ = false;
  int held_ = -1;
};

TEST_F(WriteFileAtomicTest, HiddenFileTakenByACleanupBeforeItIsLockedIsGivenUp) {
  for (const bool cleanup_done : {false, true}) {
    const std::string path = Existing("ldirectord.cf", 0644);
    RacedFileSystem fs(cleanup_done);
    auto written = WriteFileAtomic(fs, path, kNew);
    ASSERT_TRUE(written) << cleanup_done << ": " << written.error().Text();
    EXPECT_TRUE(fs.raced());
    EXPECT_EQ(ReadFile(path), kNew);
    EXPECT_THAT(ListDir(tmp_.path()), ElementsAre("ldirectord.cf"));
  }
}

// What a replacing write does with names beside its target that look like hidden files of
// earlier writes: only those of its own target whose process has gone and that nobody holds
// locked are removed.
TEST_F(WriteFileAtomicTest, RemovesOnlyAbandonedHiddenFilesOfItsTarget) {
  const std::string path = Existing("ldirectord.cf", 0644);
  const std::string gone = std::to_string(GonePid());
  const std::string hidden = ".ldirectord.cf." + gone + ".tmp";
  struct Case {
    std::string name;
    bool removed;
  };
  const Case files[] = {
      {hidden + "5eed0", true},
      {hidden + "0123456789abcdef", true},
      // A live writer: this process, and one it cannot signal.
      {".ldirectord.cf." + std::to_string(::getpid()) + ".tmpab", false},
      {".ldirectord.cf.1.tmpab", false},
      // Not names that the writer gives to this target.
      {".other.cf." + gone + ".tmpab", false},
      {".ldirectord.cf.tmpab", false},
      {"ldirectord.cf." + gone + ".tmpab", false},
      {hidden, false},
      {hidden + "XYZ", false},
      {hidden + "ab.bak", false},
      {".ldirectord.cf.0" + gone + ".tmpab", false},
      {".ldirectord.cf.0.tmpab", false},
      {".ldirectord.cf.-" + gone + ".tmpab", false},
      {".ldirectord.cf.99999999999999999999.tmpab", false},
      {".ldirectord.cf." + gone + "x.tmpab", false},
  };
  std::vector<std::string> want = {"ldirectord.cf"};
  for (const Case& f : files) {
    testing::WriteFile(tmp_.Join(f.name), "left behind");
    if (!f.removed) want.push_back(f.name);
  }
  // A matching name that is not a regular file, and one held locked, as by a writer in
  // another PID namespace, whose id means nothing here.
  ASSERT_EQ(::mkdir(tmp_.Join(hidden + "d1").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(path.c_str(), tmp_.Join(hidden + "d2").c_str()), 0);
  testing::WriteFile(tmp_.Join(hidden + "d3"), "being written");
  const int held = ::open(tmp_.Join(hidden + "d3").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  for (const char* n : {"d1", "d2", "d3"}) want.push_back(hidden + n);
  std::sort(want.begin(), want.end());

  ASSERT_TRUE(WriteFileAtomic(OS(), path, kNew));
  EXPECT_EQ(ReadFile(path), kNew);
  EXPECT_EQ(ListDir(tmp_.path()), want);
  EXPECT_EQ(ReadFile(tmp_.Join(hidden + "d3")), "being written");

  // Once its holder lets go, the next write removes it.
  ::close(held);
  ASSERT_TRUE(WriteFileAtomic(OS(), path, kOld));
  want.erase(std::find(want.begin(), want.end(), hidden + "d3"));
  EXPECT_EQ(ListDir(tmp_.path()), want);
}

// A write killed while it writes leaves its hidden file and the old text; the next write
// removes the hidden file.
TEST_F(WriteFileAtomicTest, HiddenFileOfAKilledWriteIsRemovedByTheNext) {
  const std::string path = Existing("ldirectord.cf", 0644);
  class DyingFileSystem : public OSFileSystem {
   public:
    int WriteAll(int fd, std::string_view data) override {
      OSFileSystem::WriteAll(fd, data.substr(0, data.size() / 2));
      ::raise(SIGKILL);
      return 0;
    }
  };
  const std::string big(1 << 20, 'x');
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    DyingFileSystem dying;
    ::_exit(WriteFileAtomic(dying, path, big) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ReadFile(path), kOld);
  const std::vector<std::string> left = ListDir(tmp_.path());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_THAT(left[0], ::testing::StartsWith(".ldirectord.cf." + std::to_string(pid) + ".tmp"));
  EXPECT_EQ(ReadFile(tmp_.Join(left[0])).size(), big.size() / 2);

  ASSERT_TRUE(WriteFileAtomic(OS(), path, kNew));
  EXPECT_EQ(ReadFile(path), kNew);
  EXPECT_THAT(ListDir(tmp_.path()), ElementsAre("ldirectord.cf"));
}

TEST_F(WriteFileAtomicTest, CleanupThatCannotReadTheDirectoryDoesNotFailTheWrite) {
  const std::string path = Existing("ldirectord.cf", 0644);
  const std::string left = tmp_.Join(".ldirectord.cf." + std::to_string(GonePid()) + ".tmpab");
  testing::WriteFile(left, "left behind");
  FaultyFileSystem fs;
  fs.FailOn("readdir", EIO);
  ASSERT_TRUE(WriteFileAtomic(fs, path, kNew));
  EXPECT_EQ(fs.Count("readdir"), 1);
  EXPECT_EQ(ReadFile(path), kNew);
  EXPECT_EQ(ReadFile(left), "left behind");
}

}  // namespace
}  // namespace ravelin::fsys
