#include "pkg/auth/token_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/testutil/write_mode.h"

namespace ravelin::auth {
namespace {

TEST(TokenFileTest, ModesThatLetOthersInAreRefused) {
  fsys::testing::TempDir dir;
  const std::string path = dir.Join("tokens");
  struct Case {
    mode_t mode;
    std::string want;  // empty: read
  };
  const Case cases[] = {
      {0600, ""},
      {0400, ""},
      {0640, ""},
      {0700, ""},
      {0604, path + ": other users may read or write it (mode 0604); chmod o-rw " + path},
      {0602, path + ": other users may read or write it (mode 0602); chmod o-rw " + path},
      {0644, path + ": other users may read or write it (mode 0644); chmod o-rw " + path},
      {0620, path + ": its group may write it (mode 0620); chmod g-w " + path},
  };
  for (const Case& c : cases) {
    ::unlink(path.c_str());
    testutil::WriteMode(path, "t0ken\n", c.mode);
    Result<TokenSet> set = ReadTokenFile(path);
    if (c.want.empty()) {
      ASSERT_TRUE(set.has_value()) << std::oct << c.mode << ": " << set.error().Text();
      EXPECT_EQ(set->Find("t0ken"), TokenName("t0ken"));
    } else {
      ASSERT_FALSE(set.has_value()) << std::oct << c.mode;
      EXPECT_EQ(set.error().Text(), c.want);
    }
  }
}

TEST(TokenFileTest, WhatIsNotAGoodFileIsRefused) {
  fsys::testing::TempDir dir;
  testutil::WriteMode(dir.Join("empty"), "# nothing yet\n", 0600);
  testutil::WriteMode(dir.Join("big"), std::string(kMaxTokenFileBytes + 1, 'a'), 0600);
  testutil::WriteMode(dir.Join("bad"), "ok\nnot ok\n", 0600);
  ASSERT_EQ(::mkfifo(dir.Join("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.Join("dir").c_str(), 0700), 0);
  struct Case {
    std::string name, want;
  };
  const Case cases[] = {
      {"missing", "open " + dir.Join("missing") + ": no such file or directory"},
      {"empty", dir.Join("empty") + ": no token in it"},
      {"big", dir.Join("big") + ": larger than 1048576 bytes"},
      {"bad", dir.Join("bad") +
                  ": line 2: not a bearer token (letters, digits and -._~+/ only, then = padding)"},
      {"fifo", dir.Join("fifo") + ": not a regular file"},
      {"dir", dir.Join("dir") + ": not a regular file"},
  };
  for (const Case& c : cases) {
    Result<TokenSet> set = ReadTokenFile(dir.Join(c.name));
    ASSERT_FALSE(set.has_value()) << c.name;
    EXPECT_EQ(set.error().Text(), c.want);
  }
}

TEST(TokenFileTest, AFileOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  fsys::testing::TempDir dir;
  const std::string path = testutil::WriteMode(dir.Join("tokens"), "t0ken\n", 0600);
  ASSERT_EQ(::chown(path.c_str(), 4321, 0), 0);
  Result<TokenSet> set = ReadTokenFile(path);
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().Text(), path + ": owned by uid 4321, neither root nor this process's user");
}

}  // namespace
}  // namespace ravelin::auth
