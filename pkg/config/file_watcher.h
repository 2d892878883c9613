#pragma once
// The watcher of the file source, on inotify. It follows the path, not the file that the
// path names when the watch starts: when an editor replaces the file by renaming another
// one onto it, or removes it and writes it anew, the new file is watched in its place.

#include <memory>
#include <string>

#include "pkg/config/source.h"

namespace ravelin::config {

// Reports every creation, write, removal, rename and change of permissions of the file at
// `path`, or of any entry of the directory at `path`. For each change the path is looked
// up again and the one file it concerns is read: the path itself when it is a file, else
// the directory's entry with the changed name. Changes to a directory itself (other than
// its removal or renaming) are not reported.
Result<std::unique_ptr<Watcher>> NewFileWatcher(const std::string& path);

}  // namespace ravelin::config
