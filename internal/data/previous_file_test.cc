#include "internal/data/previous_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "pkg/fsys/testing/faulty_fs.h"
#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/fsys/write_file.h"

namespace ravelin::data {
namespace {

using fsys::testing::ReadFile;
using fsys::testing::WriteFile;

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Each case: what is at the path before the write, the write itself (the new file), and a
// file system call that fails while putting it back.
TEST(PreviousFileTest, PutsBackWhatWasThere) {
  struct Case {
    std::string name;
    std::optional<std::string> before;  // nothing: no file
    std::string fail_on;                // empty: nothing fails
    std::string want;                   // the answer; after the path when it is an error
    std::optional<std::string> after;   // what the path holds at the end; nothing: no file
  };
  const Case cases[] = {
      {"file", "old text\n", "", "已恢复先前的配置文件", "old text\n"},
      {"empty file", "", "", "已恢复先前的配置文件", ""},
      {"no file", std::nullopt, "", "先前没有配置文件，已删除新的配置文件", std::nullopt},
      {"write fails", "old text\n", "write", ": input/output error", "new text\n"},
      {"remove fails", std::nullopt, "unlink", ": input/output error", "new text\n"},
  };
  for (const Case& c : cases) {
    fsys::testing::TempDir dir;
    const std::string path = dir.Join("ldirectord.cf");
    if (c.before) WriteFile(path, *c.before);
    fsys::testing::FaultyFileSystem fs;
    const PreviousFile previous = PreviousFile::Capture(fs, path, nullptr);
    WriteFile(path, "new text\n");
    if (!c.fail_on.empty()) fs.FailOn(c.fail_on, EIO);
    Result<std::string> got = previous.Restore(fs, nullptr);
    if (c.fail_on.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      const std::string op = c.fail_on == "write" ? "write " : "remove ";
      EXPECT_EQ(got.error().Text(), op + path + c.want) << c.name;
    }
    EXPECT_EQ(Exists(path), c.after.has_value()) << c.name;
    if (c.after) {
      EXPECT_EQ(ReadFile(path), *c.after) << c.name;
    }
  }
}

TEST(PreviousFileTest, WhatCouldNotBeReadIsNotPutBack) {
  fsys::testing::TempDir dir;
  struct Case {
    std::string name;
    std::string want;
  };
  const std::string big = dir.Join("big.cf");
  WriteFile(big, "");
  ASSERT_EQ(::truncate(big.c_str(), kMaxPreviousFileBytes + 1), 0);
  const std::string unreadable = dir.Join("unreadable.cf");
  WriteFile(unreadable, "old\n");
  const Case cases[] = {
      {"big.cf", "read " + big + ": larger than 67108864 bytes"},
      {"unreadable.cf", "read " + unreadable + ": input/output error"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Join(c.name);
    fsys::testing::FaultyFileSystem fs;
    if (c.name == "unreadable.cf") fs.FailOn("read", EIO);
    const PreviousFile previous = PreviousFile::Capture(fs, path, nullptr);
    WriteFile(path, "new text\n");
    Result<std::string> got = previous.Restore(fs, nullptr);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().Text(), c.want) << c.name;
    EXPECT_EQ(ReadFile(path), "new text\n") << c.name;
  }
}

TEST(PreviousFileTest, ALinkIsFollowedToTheFileItLeadsTo) {
  fsys::testing::TempDir dir;
  const std::string target = dir.Join("target.cf");
  const std::string link = dir.Join("ldirectord.cf");
  WriteFile(target, "old text\n");
  ASSERT_EQ(::symlink("target.cf", link.c_str()), 0);
  const PreviousFile previous = PreviousFile::Capture(fsys::OS(), link, nullptr);
  WriteFile(target, "new text\n");
  ASSERT_TRUE(previous.Restore(fsys::OS(), nullptr).has_value());
  EXPECT_EQ(ReadFile(target), "old text\n");
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A link that led nowhere: the write follows it and creates its end, and putting back
// removes that file, not the operator's link, which leads nowhere again.
TEST(PreviousFileTest, ADanglingLinkStaysAndTheFileMadeAtItsEndGoes) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // name, what it points at
    std::string created;                                     // the file the write makes
  };
  const Case cases[] = {
      {"one link", {{"ldirectord.cf", "target.cf"}}, "target.cf"},
      {"into a directory", {{"ldirectord.cf", "sub/target.cf"}}, "sub/target.cf"},
      {"a chain", {{"ldirectord.cf", "second.cf"}, {"second.cf", "target.cf"}}, "target.cf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fsys::testing::TempDir dir;
    ASSERT_EQ(::mkdir(dir.Join("sub").c_str(), 0755), 0);
    for (const auto& [name, to] : c.links) {
      ASSERT_EQ(::symlink(to.c_str(), dir.Join(name).c_str()), 0);
    }
    const std::string path = dir.Join("ldirectord.cf");
    const PreviousFile previous = PreviousFile::Capture(fsys::OS(), path, nullptr);
    ASSERT_TRUE(fsys::WriteFileAtomic(fsys::OS(), path, "new text\n").has_value());
    ASSERT_EQ(ReadFile(dir.Join(c.created)), "new text\n");

    Result<std::string> got = previous.Restore(fsys::OS(), nullptr);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, "先前没有配置文件，已删除新的配置文件");
    EXPECT_FALSE(Exists(dir.Join(c.created)));
    for (const auto& [name, to] : c.links) {
      EXPECT_TRUE(S_ISLNK(fsys::testing::Lstat(dir.Join(name)).st_mode)) << name;
    }
    // Put back again, with nothing at the link's end: nothing more is removed.
    ASSERT_TRUE(previous.Restore(fsys::OS(), nullptr).has_value());
    EXPECT_TRUE(S_ISLNK(fsys::testing::Lstat(path).st_mode));
  }
}

}  // namespace
}  // namespace ravelin::data
