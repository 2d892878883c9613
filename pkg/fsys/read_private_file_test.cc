/*
 * Runs ReadPrivateFile on real files in a scratch directory: a table of modes, then kinds and
 * sizes of file, then a foreign owner. Error texts are compared whole, so a change of wording in
 * the reader has to be matched here.
 */
#include "pkg/fsys/read_private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "pkg/fsys/testing/temp_dir.h"

namespace ravelin::fsys {
namespace {

// The expected texts spell this bound out as 64 and have to change with it.
constexpr size_t kMax = 64;

// Writes `content` to `path` with exactly `mode`.
void WriteWithMode(const std::string& path, const std::string& content, mode_t mode) {
  testing::WriteFile(path, content);
  // Unlike a mode given at creation, one set by chmod is not reduced by the umask.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(ReadPrivateFileTest, ModesThatLetOthersInAreRefused) {
  testing::TempDir dir;
  const std::string path = dir.Join("secret");
  struct Case {
    mode_t mode;
    std::string want;  // empty: read
  };
  // 0604 and 0602 each set one of the two bits refused for other users, so either alone must be
  // enough. 0640 and 0620 tell the group's read bit, which is accepted, from its write bit. 04600
  // shows that a set-uid bit is no reason to refuse.
  const Case cases[] = {
      {0600, ""},
      {0400, ""},
      {0640, ""},
      {0700, ""},
      {0604, path + ": other users may read or write it (mode 0604); chmod o-rw " + path},
      {0602, path + ": other users may read or write it (mode 0602); chmod o-rw " + path},
      {0644, path + ": other users may read or write it (mode 0644); chmod o-rw " + path},
      {0620, path + ": its group may write it (mode 0620); chmod g-w " + path},
      {04600, ""},
  };
  for (const Case& c : cases) {
    WriteWithMode(path, "s3cret\n", c.mode);
    Result<std::string> content = ReadPrivateFile(path, kMax);
    if (c.want.empty()) {
      ASSERT_TRUE(content.has_value()) << std::oct << c.mode << ": " << content.error().Text();
      EXPECT_EQ(*content, "s3cret\n");
    } else {
      ASSERT_FALSE(content.has_value()) << std::oct << c.mode;
      EXPECT_EQ(content.error().Text(), c.want);
    }
  }
}

TEST(ReadPrivateFileTest, WhatIsNotAPrivateRegularFileIsRefused) {
  testing::TempDir dir;
  // 65 bytes against a bound of 64; "just" has exactly 64 and must be read.
  WriteWithMode(dir.Join("big"), std::string(kMax + 1, 'a'), 0600);
  WriteWithMode(dir.Join("just"), std::string(kMax, 'a'), 0600);
  // Nothing ever opens this FIFO for writing, so a blocking open in the reader would hang the
  // test.
  ASSERT_EQ(::mkfifo(dir.Join("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.Join("dir").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(dir.Join("just").c_str(), dir.Join("link").c_str()), 0);
  struct Case {
    std::string name, want;
  };
  const Case cases[] = {
      {"missing", "open " + dir.Join("missing") + ": no such file or directory"},
      {"big", dir.Join("big") + ": larger than 64 bytes"},
      {"fifo", dir.Join("fifo") + ": not a regular file"},
      {"dir", dir.Join("dir") + ": not a regular file"},
  };
  for (const Case& c : cases) {
    Result<std::string> content = ReadPrivateFile(dir.Join(c.name), kMax);
    ASSERT_FALSE(content.has_value()) << c.name;
    EXPECT_EQ(content.error().Text(), c.want);
  }
  // A link is followed: the file it names is what is checked and read.
  Result<std::string> linked = ReadPrivateFile(dir.Join("link"), kMax);
  ASSERT_TRUE(linked.has_value()) << linked.error().Text();
  EXPECT_EQ(linked->size(), kMax);
}

TEST(ReadPrivateFileTest, AFileOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  testing::TempDir dir;
  const std::string path = dir.Join("secret");
  WriteWithMode(path, "s3cret\n", 0600);
  // The mode stays 0600, so the checks of the mode pass and the one of the owner is reached.
  ASSERT_EQ(::chown(path.c_str(), 4321, 0), 0);
  Result<std::string> content = ReadPrivateFile(path, kMax);
  ASSERT_FALSE(content.has_value());
  EXPECT_EQ(content.error().Text(),
            path + ": owned by uid 4321, neither root nor this process's user");
}

}  // namespace
}  // namespace ravelin::fsys
