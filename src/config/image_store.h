// The image-replacement store: a small persisted table from URL text to a
// data URI, kept in "image_replacements.json". Renders answer every request
// whose URL has an entry with that image; the command-line generator adds
// and removes entries. The store re-reads its file when the file's
// modification time moves strictly forward. It logs nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/file.h"
#include "core/error.h"

namespace vell::config {

inline constexpr std::string_view kImageReplacementsFile = "image_replacements.json";

// Error code of a file (or a directory on its path) that does not exist.
using vell::kNotExistCode;

class ImageStore {
 public:
  // Resolves `path` once (ResolveConfigPath) and loads it. A missing file
  // gives an empty store; any other failure is returned unchanged.
  static Result<std::shared_ptr<ImageStore>> NewImageStore(std::string_view path);

  // A private copy of every entry, after reloading the file if it is newer
  // than what was last loaded or saved. Never fails: a failed reload keeps
  // serving the entries in memory.
  std::map<std::string, std::string> GetReplacements();

  // Stores the file's content, typed by content sniffing, as a base64 data
  // URI under `url` (exactly as given) and rewrites the file.
  Result<> AddImage(std::string_view url, std::string_view filePath);
  // Removes `url`'s entry, if any, and rewrites the file.
  Result<> RemoveImage(std::string_view url);

  const std::string& path() const { return path_; }

 private:
  // Seconds and nanoseconds; the zero time is before any real file time.
  struct FileTime {
    std::int64_t sec = INT64_MIN;
    std::int64_t nsec = 0;
    auto operator<=>(const FileTime&) const = default;
  };

  explicit ImageStore(std::string path) : path_(std::move(path)) {}
  Result<> load();
  Result<> save();
  static Result<FileTime> modTime(const std::string& path);

  const std::string path_;
  std::map<std::string, std::string> replacements_;
  FileTime lastModified_;
  std::shared_mutex mu_;
};

}  // namespace vell::config
