/*
 * Checks what the file source loads from a directory and from a single file, and how its failures
 * read. Each test builds its files in a temporary directory of its own, and the messages are
 * compared in full, path included.
 */
#include "pkg/config/file_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pkg/fsys/testing/temp_dir.h"

namespace ravelin::config {
namespace {

using fsys::testing::TempDir;
using fsys::testing::WriteFile;

struct Item {
  std::string key;
  std::string format;
  std::string value;
  friend bool operator==(const Item&, const Item&) = default;
};

// Copies the fields into a type with an equality, so that a whole list can be compared in one
// check.
std::vector<Item> Items(const std::vector<KeyValue>& kvs) {
  std::vector<Item> out;
  for (const KeyValue& kv : kvs) out.push_back({kv.key, kv.format, kv.value});
  return out;
}

TEST(FileSource, ReadsADirectoryInNameOrder) {
  TempDir dir;
  for (const char* name : {"b.yaml", "a.yaml", "B.json", "README", "config.yaml~", ".hidden.yaml",
                           ".config.yaml.swp"}) {
    WriteFile(dir.Join(name), std::string("content of ") + name);
  }
  // The name looks like a file's, so its absence below shows that the entry's type decides.
  ASSERT_EQ(::mkdir(dir.Join("sub.yaml").c_str(), 0755), 0);
  auto items = NewFileSource(dir.path())->Load();
  ASSERT_TRUE(items.has_value()) << items.error().Text();
  // Byte order puts capitals first: "B" (0x42) and "R" (0x52) come before "a" (0x61).
  const std::vector<Item> want = {
      {"B.json", "json", "content of B.json"},
      {"README", "", "content of README"},
      {"a.yaml", "yaml", "content of a.yaml"},
      {"b.yaml", "yaml", "content of b.yaml"},
      {"config.yaml~", "yaml~", "content of config.yaml~"},
  };
  EXPECT_EQ(Items(*items), want);
}

TEST(FileSource, ReadsAFileGivenDirectlyEvenWhenHidden) {
  TempDir dir;
  WriteFile(dir.Join(".config.yaml.swp"), "x: 1\n");
  auto items = NewFileSource(dir.Join(".config.yaml.swp"))->Load();
  ASSERT_TRUE(items.has_value()) << items.error().Text();
  // The rule on leading dots belongs to the directory listing; a path given directly does not pass
  // through it.
  EXPECT_EQ(Items(*items), (std::vector<Item>{{".config.yaml.swp", "swp", "x: 1\n"}}));
}

TEST(FileSource, EmptyDirectoryGivesNoItems) {
  TempDir dir;
  auto items = NewFileSource(dir.path())->Load();
  ASSERT_TRUE(items.has_value());
  EXPECT_TRUE(items->empty());
}

TEST(FileSource, Failures) {
  TempDir dir;
  auto missing = NewFileSource(dir.Join("missing"))->Load();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "stat " + dir.Join("missing") + ": no such file or directory");

  // One unreadable entry fails the whole load.
  WriteFile(dir.Join("a.yaml"), "x: 1\n");
  // A dangling link is listed, since it is no directory, and then fails when opened.
  ASSERT_EQ(::symlink("nowhere", dir.Join("b.yaml").c_str()), 0);
  auto broken = NewFileSource(dir.path())->Load();
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().Text(), "open " + dir.path() + "/b.yaml: no such file or directory");
}

TEST(FileSource, WatchingFromARemovedWorkingDirectoryIsAnError) {
  // "." still names the removed directory, which can be watched, but its absolute name
  // cannot be worked out any more.
  TempDir dir;
  std::string cwd(4096, '\0');
  ASSERT_NE(::getcwd(cwd.data(), cwd.size()), nullptr);
  // The directory must be entered first, as it cannot be once it is removed.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  ASSERT_EQ(::rmdir(dir.path().c_str()), 0);
  auto watcher = NewFileSource(".")->Watch();
  // Goes back before any check on the result, so that a failed check does not leave later tests in
  // a removed directory.
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  ASSERT_FALSE(watcher.has_value());
  EXPECT_EQ(watcher.error().Text(), "watch .: no such file or directory");
}

}  // namespace
}  // namespace ravelin::config
