/*
 * Tests reading whole files, with sizes around the block size, a /proc file and two failures, and
 * then the descriptor owner that the reader relies on. Expected contents are written with the
 * scratch-directory helpers and read back through ReadFile.
 */
#include "pkg/fsys/read_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>

#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/fsys/unique_fd.h"

namespace ravelin::fsys {
namespace {

using testing::TempDir;

TEST(ReadFileTest, ReadsTheWholeFile) {
  TempDir tmp;
  // Sizes around the read loop's 64 KiB passes.
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{200001}}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    // The pattern repeats every 251 bytes, which does not divide 65536, so the second block starts
    // at a different point of it. A repeated or swapped block would therefore fail the comparison.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 % 251);
    const std::string path = tmp.Join("file");
    testing::WriteFile(path, content);
    auto read = ReadFile(path);
    ASSERT_TRUE(read) << read.error().Text();
    EXPECT_EQ(*read, content);
  }
}

TEST(ReadFileTest, ReadsFilesThatReportNoSize) {
  auto read = ReadFile("/proc/self/status");
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_TRUE(read->starts_with("Name:")) << *read;
  EXPECT_NE(read->find("\nPid:"), std::string::npos);
}

TEST(ReadFileTest, FailuresNameTheStepAndThePath) {
  TempDir tmp;
  const std::string missing = tmp.Join("missing");
  auto read = ReadFile(missing);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Text(), "open " + missing + ": no such file or directory");

  // Opening a directory read-only succeeds and only the read fails with EISDIR, so the error names
  // "read" and not "open".
  read = ReadFile(tmp.path());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Text(), "read " + tmp.path() + ": is a directory");
}

// F_GETFD changes nothing and fails on a closed descriptor number, which makes it a plain probe.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFdTest, ClosesWhatItHoldsExactlyOnce) {
  const int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  {
    UniqueFd a(first);
    UniqueFd b(second);
    b = std::move(a);  // closes `second`, takes `first`
    EXPECT_FALSE(IsOpen(second));
    EXPECT_EQ(b.get(), first);
    EXPECT_EQ(a.get(), -1);
    UniqueFd c(std::move(b));
    EXPECT_EQ(c.get(), first);
    EXPECT_TRUE(IsOpen(first));
  }
  // At the end of the block `a` and `b` hold -1 and close nothing; `c` alone closes `first`.
  EXPECT_FALSE(IsOpen(first));
}

}  // namespace
}  // namespace ravelin::fsys
