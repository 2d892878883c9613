#pragma once
// The places where a writer may put files: directories, whose files directly in them may be
// written, and single files. Checked twice: on the path as written, before anything is made,
// and on where the path leads on the file system, after every link, when the file is found.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/fsys/file_system.h"

namespace ravelin::fsys {

// Wrapped by the error of a write refused because of its path.
const Error& ErrNotAllowed();

class AllowedPaths {
 public:
  // From entries as an operator writes them: an absolute path ending in "/" allows the files
  // directly in that directory, any other absolute path exactly that file. Each entry must be
  // written in its shortest form (no ".", "..", or doubled slashes). Fails with the text of
  // what is wrong with the first entry that is refused, such as "\"etc/x.cf\" is not an
  // absolute path", and the entry's index.
  struct Refused {
    size_t index;
    std::string why;
  };
  static std::expected<AllowedPaths, Refused> Parse(const std::vector<std::string>& entries);

  // Whether `path` as written is one of the files allowed: absolute, in its shortest form, and
  // an entry file or a file directly in an entry directory. Relative paths and paths with
  // ".." are never allowed: where they lead depends on more than the text.
  bool Names(std::string_view path) const;

  // Whether the file `name` in the directory `dir` (a handle) is one of the files allowed, as
  // the file system is now: `dir` is the directory of an entry directory, or that of an entry
  // file whose name is `name`, compared as objects (device and inode), however each was
  // reached.
  bool Holds(FileSystem& fs, int dir, std::string_view name) const;

 private:
  struct Entry {
    std::string dir;   // the directory, in its shortest form
    std::string file;  // the file's name in it; empty for a directory entry
  };
  explicit AllowedPaths(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  std::vector<Entry> entries_;
};

// The error of a write refused because of `path`: "PATH: not in the allowed paths", wrapping
// ErrNotAllowed.
Error NotAllowed(std::string_view path);

}  // namespace ravelin::fsys
