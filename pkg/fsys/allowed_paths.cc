/*
 * Decides whether a writer may put a file at a given place. Parse turns the operator's strings
 * into pairs of directory and file name, where an empty file name stands for any file directly in
 * the directory. Names compares the text of a path with these pairs and does not touch the file
 * system. Holds compares an open directory with them by device and inode, as they are at the time
 * of the call.
 */
#include "pkg/fsys/allowed_paths.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/fsys/path.h"
#include "pkg/fsys/unique_fd.h"
#include "pkg/text/quote.h"

namespace ravelin::fsys {
namespace {

// Splits an absolute path in its shortest form into its directory and its final name.
std::pair<std::string, std::string> Split(std::string_view path) {
  const size_t slash = path.rfind('/');
  return {Dir(path), std::string(path.substr(slash + 1))};
}

// Why `entry` cannot be one; empty when it can.
std::string Problem(const std::string& entry) {
  if (entry.find('\0') != std::string::npos) return "holds a NUL byte";
  if (!entry.starts_with('/')) return "is not an absolute path";
  const bool is_dir = entry.ends_with('/');
  // Clean drops a trailing slash, which is put back because it marks a directory entry:
  // "/etc//ldirectord/" is compared with "/etc/ldirectord/". The root keeps its one slash.
  const std::string shortest = Clean(entry) + (is_dir && entry != "/" ? "/" : "");
  if (shortest != entry)
    return fmt::format("is not in its shortest form {}", text::Quote(shortest));
  return "";
}

bool SameObject(FileSystem& fs, const FileInfo& dir, const std::string& other) {
  int fd = -1;
  // Links are followed, so an entry whose directory is a link stands for the link's target. An
  // entry that cannot be opened just does not match, and the others are still tried.
  if (fs.OpenAt(kWorkingDir, other, O_PATH | O_DIRECTORY, 0, fd) != 0) return false;
  const UniqueFd handle(fd);
  FileInfo info;
  return fs.Fstat(fd, info) == 0 && info.dev == dir.dev && info.ino == dir.ino;
}

}  // namespace

const Error& ErrNotAllowed() {
  static const Error* err = new Error("not in the allowed paths");
  return *err;
}

Error NotAllowed(std::string_view path) {
  return Error::Wrap(ErrNotAllowed(), fmt::format("{}: {}", path, ErrNotAllowed().Text()));
}

std::expected<AllowedPaths, AllowedPaths::Refused> AllowedPaths::Parse(
    const std::vector<std::string>& entries) {
  std::vector<Entry> parsed;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& entry = entries[i];
    if (const std::string why = Problem(entry); !why.empty()) {
      return std::unexpected(Refused{i, fmt::format("{} {}", text::Quote(entry), why)});
    }
    if (entry.ends_with('/')) {
      parsed.push_back(Entry{Clean(entry), ""});
    } else {
      auto [dir, file] = Split(entry);
      parsed.push_back(Entry{std::move(dir), std::move(file)});
    }
  }
  return AllowedPaths(std::move(parsed));
}

bool AllowedPaths::Names(std::string_view path) const {
  if (!path.starts_with('/') || path.ends_with('/') || path.find('\0') != std::string::npos ||
      Clean(path) != path) {
    return false;
  }
  const auto [dir, name] = Split(path);
  for (const Entry& e : entries_) {
    if (e.dir == dir && (e.file.empty() || e.file == name)) return true;
  }
  return false;
}

bool AllowedPaths::Holds(FileSystem& fs, int dir, std::string_view name) const {
  // A directory entry matches whatever name it is given, so the two names that are directories
  // themselves have to be turned away first.
  if (name.empty() || name == "." || name == "..") return false;
  FileInfo info;
  if (fs.Fstat(dir, info) != 0) return false;
  for (const Entry& e : entries_) {
    if ((e.file.empty() || e.file == name) && SameObject(fs, info, e.dir)) return true;
  }
  return false;
}

}  // namespace ravelin::fsys
