/*
 * Runs Tokens against a real file and its watching thread, changing the file and waiting for the
 * effect to show. The effect is seen in two places, the tokens accepted through Current and the
 * lines in the capturing logger. Since the thread reacts in its own time, the tests poll for a
 * change before they check what follows from it. The cases cover a refused start, rotation by
 * rename and by writing in place, and bad changes that must leave the old tokens in force.
 */
#include "pkg/auth/tokens.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/testutil/capture_logger.h"
#include "pkg/testutil/eventually.h"
#include "pkg/testutil/write_mode.h"

namespace ravelin::auth {
namespace {

class TokensTest : public ::testing::Test {
 protected:
  // The file has to exist before Open, which fails when its first read does. A failed assertion
  // here keeps the test body from running with a null tokens_.
  void SetUp() override {
    testutil::WriteMode(path_, "first\n", 0600);
    auto tokens = Tokens::Open(path_, logger_);
    ASSERT_TRUE(tokens.has_value()) << tokens.error().Text();
    tokens_ = std::move(*tokens);
  }

  bool Accepts(const std::string& token) const {
    // Takes the current set anew on each call, so polling sees a swap made by the watching thread.
    return tokens_->Current()->Find(token).has_value();
  }
  size_t Logged(const std::string& prefix) const {
    auto msgs = logger_->Messages();
    return std::count_if(msgs.begin(), msgs.end(),
                         [&](const std::string& m) { return m.starts_with(prefix); });
  }
  // Replaces the file as editors and rotation scripts do: a new file renamed over it.
  void Replace(const std::string& content, mode_t mode = 0600) {
    const std::string next = dir_.Join("tokens.new");
    testutil::WriteMode(next, content, mode);
    // The new file gets its content and mode before the rename, so a reader of the path finds
    // either the old file or the finished new one.
    ASSERT_EQ(::rename(next.c_str(), path_.c_str()), 0);
  }

  fsys::testing::TempDir dir_;
  const std::string path_ = dir_.Join("tokens");
  std::shared_ptr<testutil::CaptureLogger> logger_ = std::make_shared<testutil::CaptureLogger>();
  // Declared last and so destroyed first: its destructor joins the watching thread before the
  // logger and the directory go away.
  std::unique_ptr<Tokens> tokens_;
};

TEST_F(TokensTest, OpenRefusesWhatReadTokenFileRefuses) {
  testutil::WriteMode(dir_.Join("open"), "t\n", 0644);
  // Open looks at the read's result before the watch's, so the text is that of ReadTokenFile.
  auto tokens = Tokens::Open(dir_.Join("open"), logger_);
  ASSERT_FALSE(tokens.has_value());
  EXPECT_EQ(tokens.error().Text(),
            dir_.Join("open") + ": other users may read or write it (mode 0644); chmod o-rw " +
                dir_.Join("open"));
  EXPECT_FALSE(Tokens::Open(dir_.Join("none"), logger_).has_value());
}

TEST_F(TokensTest, AReplacedFileRotatesTheTokens) {
  EXPECT_TRUE(Accepts("first"));
  Replace("second\nthird\n");
  ASSERT_TRUE(testutil::Eventually([&] { return Accepts("second"); }));
  // No polling needed: the set is swapped whole, so once "second" is accepted, "third" is in and
  // "first" is out.
  EXPECT_TRUE(Accepts("third"));
  EXPECT_FALSE(Accepts("first"));
  const std::string read_again = "token file " + path_ + " read again: 2 tokens";
  // The line is logged after the swap, so it may still be on its way when the new token is already
  // accepted.
  EXPECT_TRUE(logger_->WaitFor(read_again, std::chrono::seconds(5)));

  // Written in place: the truncation and the write come as one change.
  testutil::WriteMode(path_, "fourth\n", 0600);
  ASSERT_TRUE(testutil::Eventually([&] { return Accepts("fourth"); }));
  EXPECT_FALSE(Accepts("second"));
  // A read between the truncation and the write would have found no token and logged this error.
  EXPECT_EQ(Logged("token file not read again"), 0u);
}

TEST_F(TokensTest, ABadChangeKeepsTheTokensReadBefore) {
  struct Case {
    std::string name;
    // The assertions inside return from the lambda only, so a failed change is recorded but does
    // not end the test by itself.
    std::function<void()> change;
    std::string says;
  };
  const Case cases[] = {
      {"readable by others", [&] { ASSERT_EQ(::chmod(path_.c_str(), 0604), 0); },
       "other users may read or write it (mode 0604)"},
      {"no token", [&] { Replace("# emptied\n"); }, "no token in it"},
      {"not a token", [&] { Replace("secret token\n"); }, "line 1: not a bearer token"},
      {"removed", [&] { ASSERT_EQ(::unlink(path_.c_str()), 0); }, "no such file or directory"},
  };
  const std::string read_again = "token file " + path_ + " read again: 1 tokens";
  for (const Case& c : cases) {
    // Error lines pile up over the cases, so each case waits for the count to rise above what it
    // was before the change.
    size_t before = Logged("token file not read again, the 1 tokens read before stay: ");
    c.change();
    ASSERT_TRUE(testutil::Eventually([&] {
      return Logged("token file not read again, the 1 tokens read before stay: ") > before;
    })) << c.name;
    auto msgs = logger_->Messages();
    EXPECT_NE(msgs.back().find(c.says), std::string::npos) << c.name << ": " << msgs.back();
    EXPECT_EQ(msgs.back().find("secret"), std::string::npos) << msgs.back();
    EXPECT_TRUE(Accepts("first")) << c.name;
    // Counted before the file is restored, so that the wait below is for this restoration and not
    // an earlier one. The next case then starts from a good file with mode 0600, which also undoes
    // the chmod.
    const size_t restored = Logged(read_again);
    Replace("first\n");
    ASSERT_TRUE(testutil::Eventually([&] { return Logged(read_again) > restored; })) << c.name;
  }
  // Back after its removal: the path is followed, not the file.
  Replace("fifth\n");
  ASSERT_TRUE(testutil::Eventually([&] { return Accepts("fifth"); }));
}

}  // namespace
}  // namespace ravelin::auth
