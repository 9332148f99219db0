// The image-replacement store: a small persisted table from URL text to a
// data URI, kept in "image_replacements.json". Renders answer every request
// whose URL has an entry with that image; the command-line generator adds
// and removes entries. The store re-reads its file when the file's
// modification time moves strictly forward, or when another file with the
// same time has been put in its place. It logs nothing.
//
// Any number of processes may edit the file at once: an edit locks the file
// (flock) for its read-modify-write and writes a new file that is renamed
// over the old one, so no edit is lost and a reader never sees a partial
// file. Where the folder takes no new file but the file may be written, the
// edit writes it in place under the same lock; a reader that meets it half
// written fails to decode it and keeps its entries until the next read.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/file.h"

namespace vell::config {

inline constexpr std::string_view kImageReplacementsFile = "image_replacements.json";

// Error code of a file (or a directory on its path) that does not exist.
using vell::kNotExistCode;

class ImageStore {
 public:
  // Resolves `path` once (resolve_config_path) and loads it. A missing file
  // gives an empty store; any other failure is returned unchanged.
  static Result<std::shared_ptr<ImageStore>> new_image_store(std::string_view path);

  // A private copy of every entry, after reloading the file if it is newer
  // than what was last loaded or saved. Never fails: a failed reload keeps
  // serving the entries in memory.
  std::map<std::string, std::string> get_replacements();

  // Stores the file's content, typed by content sniffing, as a base64 data
  // URI under `url` (exactly as given) and rewrites the file.
  Result<> add_image(std::string_view url, std::string_view file_path);
  // Removes `url`'s entry, if any, and rewrites the file.
  Result<> remove_image(std::string_view url);

  const std::string& path() const { return path_; }

 private:
  using Table = std::map<std::string, std::string>;

  // How long an edit waits for another process's edit of the file.
  static constexpr std::chrono::seconds kEditLockWait{30};

  // A file's modification time and identity. The zero stamp is older than
  // any real file.
  struct FileStamp {
    std::int64_t sec = INT64_MIN;
    std::int64_t nsec = 0;
    dev_t dev = 0;
    ino_t ino = 0;

    static FileStamp of(const struct stat& st);
    // Later, or as late but another file: an edit renamed over the file
    // within one tick of the clock that stamps it.
    bool newer_than(const FileStamp& last) const;
  };

  explicit ImageStore(std::string path) : path_(std::move(path)) {}
  Result<> load();
  // Applies `change` to the table and, under the file's lock, to the file.
  Result<> edit(const std::function<void(Table&)>& change);

  const std::string path_;
  Table replacements_;
  FileStamp last_modified_;
  std::shared_mutex mu_;
};

}  // namespace vell::config
