/*
 * Checks ReadRegularFile from two sides: the first test uses the real file system and varies what
 * is at the path, the second keeps one good file and makes a chosen call fail through
 * FaultyFileSystem.
 */
#include "pkg/fsys/read_regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "pkg/fsys/testing/faulty_fs.h"
#include "pkg/fsys/testing/temp_dir.h"

namespace ravelin::fsys {
namespace {

constexpr size_t kMax = 16;

TEST(ReadRegularFileTest, ReadsRegularFilesAndNothingElse) {
  testing::TempDir dir;
  testing::WriteFile(dir.Join("file"), "content\n");
  testing::WriteFile(dir.Join("full"), std::string(kMax, 'x'));
  testing::WriteFile(dir.Join("over"), std::string(kMax + 1, 'x'));
  // The targets are relative, so they resolve from the directory that holds the link.
  ASSERT_EQ(::symlink("file", dir.Join("link").c_str()), 0);
  ASSERT_EQ(::symlink("missing", dir.Join("dangling").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.Join("dir").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(dir.Join("fifo").c_str(), 0644), 0);  // opening it to read would wait
  struct Case {
    std::string name;
    std::optional<std::string> content;  // nothing: no file
    std::string error;                   // after the path; empty: read
  };
  // "dangling" and "missing" give nothing because the first open fails with ENOENT, while
  // "file/below" fails with ENOTDIR and is an error.
  const Case cases[] = {
      {"file", "content\n", ""},
      {"full", std::string(kMax, 'x'), ""},
      {"link", "content\n", ""},
      {"missing", std::nullopt, ""},
      {"dangling", std::nullopt, ""},
      {"over", std::nullopt, ": larger than 16 bytes"},
      {"dir", std::nullopt, ": is a directory"},
      {"fifo", std::nullopt, ": is a named pipe"},
      {"file/below", std::nullopt, ": not a directory"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Join(c.name);
    auto got = ReadRegularFile(OS(), path, kMax);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value()) << c.name;
      // Only the size is found out while reading; the other refusals come from opening or from the
      // look at the handle.
      const std::string op = c.name == "over" ? "read " : "open ";
      EXPECT_EQ(got.error().Text(), op + path + c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    // Compares optionals, so a missing file would not pass for an empty one.
    EXPECT_EQ(*got, c.content) << c.name;
  }
}

TEST(ReadRegularFileTest, FailuresOfTheCallsAreReported) {
  testing::TempDir dir;
  const std::string path = dir.Join("file");
  testing::WriteFile(path, "content\n");
  struct Case {
    std::string call;
    int skip;
    std::string want;
  };
  // In the order the reader makes the calls. For the last case the first read returns the 8 bytes
  // and the second, which would have found the end, fails, so content already read must not be
  // returned.
  const Case cases[] = {
      {"path", 0, "open " + path + ": permission denied"},
      {"fstat", 0, "stat " + path + ": permission denied"},
      {"open", 0, "open " + path + ": permission denied"},
      {"read", 0, "read " + path + ": permission denied"},
      {"read", 1, "read " + path + ": permission denied"},  // at the end of the file
  };
  for (const Case& c : cases) {
    // A new object for each case, so that calls recorded in one do not use up the skips of the
    // next.
    testing::FaultyFileSystem fs;
    fs.FailOn(c.call, EACCES, c.skip);
    auto got = ReadRegularFile(fs, path, kMax);
    ASSERT_FALSE(got.has_value()) << c.call;
    EXPECT_EQ(got.error().Text(), c.want) << c.call;
  }
}

}  // namespace
}  // namespace ravelin::fsys
