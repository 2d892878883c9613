#include "pkg/fsys/read_to_end.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "pkg/fsys/testing/faulty_fs.h"
#include "pkg/fsys/unique_fd.h"

namespace ravelin::fsys {
namespace {

constexpr size_t kMax = 16;

// Through a pipe, which reports no size: what is read is what comes before its end.
TEST(ReadToEndTest, ReadsUpToTheBoundAndNoMore) {
  struct Case {
    std::string name;
    std::string sent;
    const char* fail_on;  // a call of the file system that fails; null: none
    int want;
  };
  const Case cases[] = {
      {"nothing", "", nullptr, 0},
      {"some", "content\n", nullptr, 0},
      {"at the bound", std::string(kMax, 'x'), nullptr, 0},
      {"one byte over", std::string(kMax + 1, 'x'), nullptr, EFBIG},
      {"a read fails", "content\n", "read", EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const UniqueFd in(fds[0]);
    ASSERT_EQ(::write(fds[1], c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
    ::close(fds[1]);
    testing::FaultyFileSystem fs;
    if (c.fail_on != nullptr) fs.FailOn(c.fail_on, EIO);
    std::string content = "left over";
    EXPECT_EQ(ReadToEnd(fs, in.get(), kMax, content), c.want);
    if (c.want == 0) EXPECT_EQ(content, c.sent);
  }
}

}  // namespace
}  // namespace ravelin::fsys
