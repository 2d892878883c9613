#pragma once
// Replaces a file's content as one step, so that readers (and a crash) see either the old
// text or the new one, never a mix or an empty file.

#include <optional>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"
#include "pkg/fsys/allowed_paths.h"
#include "pkg/fsys/file_system.h"

namespace ravelin::fsys {

// A write that took place.
struct Written {
  // Why the directory could not be synced after the new file was renamed into place. The
  // new text is what the file holds and what every reader sees, but after a crash the old
  // one could be back.
  std::optional<Error> unsynced;
};

// Writes `data` as the whole content of the file at `path`, which must be a regular file or
// absent.
//
// The directories on the way are resolved once, by the kernel, into a handle of the
// directory that holds the file, and every later step (the look at what is there, the new
// file, its rename, its removal, the directory's sync) works through that handle, so that it
// all happens in the one directory, whatever becomes of the names meanwhile. A symbolic link
// at `path` is followed to its final target (a dangling link gets its target created) and the
// link itself stays; it is followed from the handle of its own directory, and not where the
// kernel would refuse to follow it (a stranger's link in a sticky directory that anyone may
// write, under fs.protected_symlinks). The text goes to a new hidden file beside the target,
// which is synced and renamed over it; the directory is synced after. The new file gets the
// permission bits, owner and extended attributes (and so the POSIX ACLs and security labels)
// of the file it replaces, or 0644 less the file-creation mask when there is none. A failure
// to sync the directory does not fail the write: see Written.
//
// The hidden file is named ".NAME.PID.tmpRANDOM" after the target and the writing process,
// and locked (flock) until it is renamed. Before it makes its own, a replacing write removes
// the hidden files of earlier writes of the same target that a killed or crashed process left
// behind: those whose process has gone and that nobody holds locked. Nothing else is removed.
//
// Where that cannot be done, the file is rewritten in place instead (created with 0644 when
// missing, truncated, written): when no file can be created in the target's directory
// although the target may be writable, when the owner or the extended attributes cannot be
// carried over, when the target has further hard links (which must keep sharing the
// content), and when the rename fails with EBUSY or EXDEV (a target that is a mount point,
// such as a file bind-mounted into a container).
//
// Errors read "OP PATH: TEXT" with the path as given, as the plain open-truncate-write
// would report them: "open PATH: is a directory" for a directory, "open PATH: too many
// levels of symbolic links" for a link loop, "open PATH: invalid argument" for a path that
// holds a NUL byte. Whatever else is at the path is refused as it is found, never opened:
// "open PATH: is a named pipe", "is a socket", "is a character device", "is a block
// device". Nothing is created before such a refusal. When the atomic replacement fails
// before the rename, the old file is left exactly as it was and the hidden file is removed.
//
// With `allowed`, a path that it does not name is refused before anything is looked at, and
// so is one whose file, after the links at its name, is not one that it holds: the error
// wraps ErrNotAllowed, and nothing is created or changed.
Result<Written> WriteFileAtomic(FileSystem& fs, const std::string& path, std::string_view data,
                                const AllowedPaths* allowed = nullptr);

}  // namespace ravelin::fsys
