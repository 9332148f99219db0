#include "config/image_store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "config/mime_sniff.h"
#include "config/resolver.h"
#include "core/file.h"
#include "core/base64.h"
#include "core/json.h"

namespace vell::config {

namespace {

// "<op> <path>: <reason>", lower-case like the rest of the system's errors.

Result<> write_whole(const std::string& path, std::string_view data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error("open", path, errno));
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return fail(os_error("write", path, err));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (close(fd) != 0) return fail(os_error("close", path, errno));
  return {};
}

// One member per line, two spaces in, names in byte order; "{}" when empty.
std::string encode_table(const std::map<std::string, std::string>& table) {
  if (table.empty()) return "{}";
  std::string out = "{\n";
  bool first = true;
  for (const auto& [url, uri] : table) {
    if (!first) out += ",\n";
    first = false;
    out += "  ";
    json::append_quoted(out, url);
    out += ": ";
    json::append_quoted(out, uri);
  }
  out += "\n}";
  return out;
}

}  // namespace

Result<ImageStore::FileTime> ImageStore::modTime(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return fail(os_error("stat", path, errno));
  return FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

Result<std::shared_ptr<ImageStore>> ImageStore::NewImageStore(std::string_view path) {
  std::shared_ptr<ImageStore> store(new ImageStore(ResolveConfigPath(path)));
  auto loaded = store->load();
  if (!loaded && !loaded.error().has_code(kNotExistCode)) return fail(loaded.error());
  return store;
}

Result<> ImageStore::load() {
  std::unique_lock lock(mu_);
  auto mtime = modTime(path_);
  if (!mtime) return fail(mtime.error());
  auto text = read_file(path_);
  if (!text) return fail(text.error());
  // Decoded aside and merged, so a file that fails to decode changes nothing.
  std::map<std::string, std::string> decoded;
  if (auto r = json::decode_document(*text, decoded); !r) return r;
  for (auto& [url, uri] : decoded) replacements_.insert_or_assign(url, std::move(uri));
  lastModified_ = *mtime;
  return {};
}

std::map<std::string, std::string> ImageStore::GetReplacements() {
  if (auto mtime = modTime(path_)) {
    FileTime last;
    {
      std::shared_lock lock(mu_);
      last = lastModified_;
    }
    if (*mtime > last) (void)load();
  }
  std::shared_lock lock(mu_);
  return replacements_;
}

Result<> ImageStore::AddImage(std::string_view url, std::string_view filePath) {
  auto content = read_file(std::string(filePath));
  if (!content) return fail_wrap("failed to read file", content.error());
  std::string value = "data:" + sniffContentType(*content) + ";base64,";
  base64::encode_append(value, *content);
  {
    std::unique_lock lock(mu_);
    replacements_.insert_or_assign(std::string(url), std::move(value));
  }
  return save();
}

Result<> ImageStore::RemoveImage(std::string_view url) {
  {
    std::unique_lock lock(mu_);
    replacements_.erase(std::string(url));
  }
  return save();
}

Result<> ImageStore::save() {
  std::unique_lock lock(mu_);
  auto written = write_whole(path_, encode_table(replacements_));
  if (!written) return written;
  // Our own write must not look like a newer file to GetReplacements.
  if (auto mtime = modTime(path_)) lastModified_ = *mtime;
  return {};
}

}  // namespace vell::config
