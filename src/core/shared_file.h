// Files that several processes edit: an exclusive advisory lock around a
// read-modify-write, and replacement of a whole file by renaming a finished
// copy over it. Readers take no lock; they open the old file or the new one,
// never a part of either.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/file.h"

namespace vell {

// Whether two stats describe the same file (device and inode).
inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file a chain of symbolic links at `path` ends in (which need not
// exist yet), or `path` itself when it is no link. Replacing that file
// instead of `path` keeps a link in place.
std::string link_target(const std::string& path);

// Writes `data` to a new file beside `path`, flushes it to disk and renames
// it over `path`, so that a crash or a reader meets either file whole. The
// new file keeps the permission bits of the file it replaces, or gets
// `mode` (less the umask) when there is none. Returns the new file's status.
// Fails with kNoFileBesideCode when the process may not make a new file
// beside `path` (a folder it may not write in); the error names that file.
Result<struct stat> replace_file(const std::string& path, std::string_view data,
                                 mode_t mode = 0644);

inline constexpr std::string_view kNoFileBesideCode = "fs.no_file_beside";

// Writes `data` over the file at `path` in place, for a writer that holds
// it locked (lock_file, whose handle is `locked`) where replace_file cannot
// make a new file. Readers that take no lock may meet the file empty or cut
// short while it is written (never old text after new), so they must treat
// a file that does not decode as not yet written. Fails if `path` no longer
// names the locked file.
Result<struct stat> rewrite_locked(const std::string& path, int locked, std::string_view data);

// Takes an exclusive flock on the file at `path` for a read-modify-write
// among writers that all change it with replace_file. A writer's rename
// leaves a waiter holding the replaced file, so once the lock is held the
// path must still name the locked file, or the new one is locked instead. A
// missing file is first created whole with `initial` as its content. Waits
// at most `patience` for another writer. The lock lasts as long as the
// handle, which reads the file from its start.
Result<FileHandle> lock_file(const std::string& path, std::string_view initial, mode_t mode,
                             std::chrono::milliseconds patience);

}  // namespace vell
