#include "config/image_store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <tuple>

#include "config/mime_sniff.h"
#include "config/resolver.h"
#include "core/base64.h"
#include "core/file.h"
#include "core/json.h"
#include "core/shared_file.h"

namespace vell::config {

namespace {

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

ImageStore::FileStamp ImageStore::FileStamp::of(const struct stat& st) {
  return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_dev, st.st_ino};
}

bool ImageStore::FileStamp::newer_than(const FileStamp& last) const {
  auto time = std::tie(sec, nsec);
  auto last_time = std::tie(last.sec, last.nsec);
  return time > last_time || (time == last_time && (dev != last.dev || ino != last.ino));
}

Result<std::shared_ptr<ImageStore>> ImageStore::new_image_store(std::string_view path) {
  std::shared_ptr<ImageStore> store(new ImageStore(resolve_config_path(path)));
  auto loaded = store->load();
  if (!loaded && !loaded.error().has_code(kNotExistCode)) return fail(loaded.error());
  return store;
}

Result<> ImageStore::load() {
  std::unique_lock lock(mu_);
  // The stamp and the content come from one open file, whatever an editor
  // renames over the path meanwhile.
  FileHandle file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(os_error("open", path_, errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(os_error("stat", path_, errno));
  auto text = read_rest(file.get(), path_);
  if (!text) return fail(text.error());
  // Decoded aside and merged, so a file that fails to decode changes nothing.
  Table decoded;
  if (auto r = json::decode_document(*text, decoded); !r) return r;
  for (auto& [url, uri] : decoded) replacements_.insert_or_assign(url, std::move(uri));
  last_modified_ = FileStamp::of(st);
  return {};
}

std::map<std::string, std::string> ImageStore::get_replacements() {
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0) {
    FileStamp last;
    {
      std::shared_lock lock(mu_);
      last = last_modified_;
    }
    if (FileStamp::of(st).newer_than(last)) (void)load();
  }
  std::shared_lock lock(mu_);
  return replacements_;
}

Result<> ImageStore::add_image(std::string_view url, std::string_view file_path) {
  auto content = read_file(std::string(file_path));
  if (!content) return fail_wrap("failed to read file", content.error());
  std::string value = "data:" + sniff_content_type(*content) + ";base64,";
  base64::encode_append(value, *content);
  return edit([&](Table& table) { table.insert_or_assign(std::string(url), value); });
}

Result<> ImageStore::remove_image(std::string_view url) {
  return edit([&](Table& table) { table.erase(std::string(url)); });
}

Result<> ImageStore::edit(const std::function<void(Table&)>& change) {
  std::unique_lock lock(mu_);
  // The change stays in memory even when the file cannot be written.
  change(replacements_);

  // The file as it is now, not as this store loaded it: other processes
  // may have edited it since. A link stays in place; its target changes.
  const std::string target = link_target(path_);
  auto held = lock_file(target, encode_table({}), 0644, kEditLockWait);
  if (!held) return fail(held.error());
  auto text = read_rest(held->get(), target);
  if (!text) return fail(text.error());
  Table table;
  if (auto r = json::decode_document(*text, table); !r) return r;
  change(table);

  const std::string encoded = encode_table(table);
  auto written = replace_file(target, encoded);
  // A file we may write in a folder we may not: written in place under the
  // lock. A server reading it meanwhile keeps its entries until it reads
  // the file whole.
  if (!written && written.error().has_code(kNoFileBesideCode)) {
    written = rewrite_locked(target, held->get(), encoded);
  }
  if (!written) return fail(written.error());
  // The table is now the file's, and our own write is not news to us.
  replacements_ = std::move(table);
  last_modified_ = FileStamp::of(*written);
  return {};
}

}  // namespace vell::config
