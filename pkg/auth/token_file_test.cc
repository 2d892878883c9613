/*
 * Writes real files with chosen modes into a temporary directory and reads them through
 * ReadTokenFile. One test covers a good file, the other compares the whole error text for failures
 * of the read and of the parse, each of which has to name the path.
 */
#include "pkg/auth/token_file.h"

#include <gtest/gtest.h>

#include <string>

#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/testutil/write_mode.h"

namespace ravelin::auth {
namespace {

TEST(TokenFileTest, ReadsAPrivateFileOfTokens) {
  fsys::testing::TempDir dir;
  // Mode 0640 lets the group read, which is accepted; the 0644 below is refused for its access by
  // others.
  testutil::WriteMode(dir.Join("good"), "# rotated today\nt0ken\n", 0640);
  Result<TokenSet> set = ReadTokenFile(dir.Join("good"));
  ASSERT_TRUE(set.has_value()) << set.error().Text();
  EXPECT_EQ(set->Find("t0ken"), TokenName("t0ken"));
}

TEST(TokenFileTest, RefusalsNameTheFile) {
  fsys::testing::TempDir dir;
  testutil::WriteMode(dir.Join("open"), "t0ken\n", 0644);
  testutil::WriteMode(dir.Join("empty"), "# nothing yet\n", 0600);
  // One byte over the limit, and all of it token characters, so only the size can be the reason.
  testutil::WriteMode(dir.Join("big"), std::string(kMaxTokenFileBytes + 1, 'a'), 0600);
  testutil::WriteMode(dir.Join("bad"), "ok\nnot ok\n", 0600);
  struct Case {
    std::string name, want;
  };
  // "missing" is the one name for which no file is written above.
  const Case cases[] = {
      {"missing", "open " + dir.Join("missing") + ": no such file or directory"},
      {"open", dir.Join("open") + ": other users may read or write it (mode 0644); chmod o-rw " +
                   dir.Join("open")},
      {"empty", dir.Join("empty") + ": no token in it"},
      {"big", dir.Join("big") + ": larger than 1048576 bytes"},
      {"bad", dir.Join("bad") +
                  ": line 2: not a bearer token (letters, digits and -._~+/ only, then = padding)"},
  };
  for (const Case& c : cases) {
    Result<TokenSet> set = ReadTokenFile(dir.Join(c.name));
    ASSERT_FALSE(set.has_value()) << c.name;
    EXPECT_EQ(set.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace ravelin::auth
