#pragma once
// Replaces a file's content as one step, so that readers (and a crash) see either the old
// text or the new one, never a mix or an empty file.

#include <optional>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"
#include "pkg/fsys/file_system.h"

namespace ravelin::fsys {

// A write that took place.
struct Written {
  // Why the directory could not be synced after the new file was renamed into place. The
  // new text is what the file holds and what every reader sees, but after a crash the old
  // one could be back.
  std::optional<Error> unsynced;
};

// Writes `data` as the whole content of the file at `path`.
//
// A symbolic link at `path` is followed to its final target (a dangling link gets its
// target created) and the link itself stays. The text goes to a new hidden file beside the
// target, which is synced and renamed over it; the directory is synced after. The new file
// gets the permission bits, owner and extended attributes (and so the POSIX ACLs and security
// labels) of the file it replaces, or 0644 less the file-creation mask when there is none. A
// failure to sync the directory does not fail the write: see Written.
//
// The hidden file is named ".NAME.PID.tmpRANDOM" after the target and the writing process,
// and locked (flock) until it is renamed. Before it makes its own, a replacing write removes
// the hidden files of earlier writes of the same target that a killed or crashed process left
// behind: those whose process has gone and that nobody holds locked. Nothing else is removed.
//
// Where that cannot be done, the file is rewritten in place instead (opened for writing,
// created with 0644 when missing, truncated, written): when no file can be created in the
// target's directory although the target may be writable, when the owner or the extended
// attributes cannot be carried over, when the target has further hard links (which must keep
// sharing the content), when it is not a regular file, and when the rename fails with EBUSY or
// EXDEV (a target that is a mount point, such as a file bind-mounted into a container).
//
// Errors read "OP PATH: TEXT" with the path as given, as the plain open-truncate-write
// would report them: "open PATH: is a directory" for a directory (before anything is
// created), "open PATH: too many levels of symbolic links" for a link loop. When the
// atomic replacement fails before the rename, the old file is left exactly as it was and
// the hidden file is removed.
Result<Written> WriteFileAtomic(FileSystem& fs, const std::string& path, std::string_view data);

}  // namespace ravelin::fsys
