/*
 * Loads a file as one item, or a directory as one item per listed file, and hands watching of the
 * same path to the file watcher. Load looks at the path afresh on each call, and the first entry
 * that cannot be read fails the whole load.
 */
#include "pkg/config/file_source.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "pkg/config/file_item.h"
#include "pkg/config/file_watcher.h"
#include "pkg/fsys/errno_text.h"

namespace ravelin::config {
namespace {

bool IsDirectory(const std::string& dir, const dirent& entry) {
  // Some file systems leave the type unknown, and only then is the entry looked up. lstat does not
  // follow links, so a link to a directory counts as no directory either way.
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st {};
  return ::lstat((dir + "/" + entry.d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names of the directory's files, hidden ones and sub-directories left out, sorted.
Result<std::vector<std::string>> ListFiles(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Fail(fsys::PathError("open", dir, errno));
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared before each call because the lstat in between may set it.
  errno = 0;
  while (const dirent* entry = ::readdir(d)) {
    if (entry->d_name[0] != '.' && !IsDirectory(dir, *entry)) names.emplace_back(entry->d_name);
    errno = 0;
  }
  // Saved before closedir can overwrite it.
  int err = errno;
  ::closedir(d);
  if (err != 0) return Fail(fsys::PathError("readdirent", dir, err));
  std::sort(names.begin(), names.end());
  return names;
}

class FileSource final : public Source {
 public:
  explicit FileSource(std::string path) : path_(std::move(path)) {}

  Result<std::vector<KeyValue>> Load() override {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return Fail(fsys::PathError("stat", path_, errno));
    if (!S_ISDIR(st.st_mode)) {
      auto item = ReadItem(path_);
      if (!item) return Fail(item.error());
      return std::vector<KeyValue>{std::move(*item)};
    }
    auto names = ListFiles(path_);
    if (!names) return Fail(names.error());
    std::vector<KeyValue> items;
    for (const std::string& name : *names) {
      auto item = ReadItem(path_ + "/" + name);
      if (!item) return Fail(item.error());
      items.push_back(std::move(*item));
    }
    return items;
  }

  Result<std::unique_ptr<Watcher>> Watch() override { return NewFileWatcher(path_); }

 private:
  std::string path_;
};

}  // namespace

std::unique_ptr<Source> NewFileSource(std::string path) {
  return std::make_unique<FileSource>(std::move(path));
}

}  // namespace ravelin::config
