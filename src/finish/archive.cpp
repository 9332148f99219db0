/*
 * Turns wanted names into ZIP entry names and streams an archive through libarchive to the
 * caller's sink. A writer goes from open through its add calls to close, which ends the archive.
 * Libarchive hands its bytes to a callback that can report failure only as -1, so the sink's own
 * error is kept in sink_error_, where add and close look first when a libarchive call fails.
 */
#include "finish/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <ctime>

#include "core/ascii.h"

namespace vell::finish {

namespace {

constexpr std::string_view kSuffix = ".pdf";

// The length of the longest prefix of `s` within `max` bytes that ends on a
// character boundary.
std::size_t utf8_prefix(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s.size();
  // s[n] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut would
  // split a character, so it moves back: a two-byte character at bytes 107 and 108 with max 108
  // gives 107.
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

std::string folded(std::string_view s) { return ascii::to_lower(std::string(s)); }

}  // namespace

std::string zip_entry_name(std::string_view wanted, std::size_t index,
                           std::set<std::string>& used) {
  std::string base;
  for (char ch : wanted) {
    auto c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 characters whole.
    bool unsafe = c < 0x20 || c == 0x7F || ch == '/' || ch == '\\' || ch == ':' || ch == '*' ||
                  ch == '?' || ch == '"' || ch == '<' || ch == '>' || ch == '|';
    base.push_back(unsafe ? '_' : ch);
  }
  // No hidden files and no "." or ".." components; no trailing dots or
  // spaces, which some systems drop.
  std::size_t first = base.find_first_not_of(". ");
  base.erase(0, first == std::string::npos ? base.size() : first);
  // The suffix comes off in any letter case so that the counter can go before it: "Bill.PDF" ends
  // as "Bill.pdf", or "Bill-2.pdf" when that is taken.
  if (ascii::to_lower(base).ends_with(kSuffix)) base.resize(base.size() - kSuffix.size());
  while (!base.empty() && (base.back() == '.' || base.back() == ' ')) base.pop_back();
  if (base.empty()) base = "document-" + std::to_string(index + 1);

  // Room for ".pdf" and a counter of up to seven digits.
  constexpr std::size_t kRoom = kMaxEntryName - kSuffix.size() - 8;
  // 108 bytes at most: 120 less 4 for the suffix and 8 for a hyphen and seven digits.
  base.resize(utf8_prefix(base, kRoom));
  std::string name = base + std::string(kSuffix);
  for (std::size_t n = 2; used.contains(folded(name)); ++n) {
    name = base + "-" + std::to_string(n) + std::string(kSuffix);
  }
  used.insert(folded(name));
  return name;
}

struct ZipWriter::Archive {
  ::archive* a = nullptr;
  ~Archive() {
    if (a) archive_write_free(a);
  }
};

ZipWriter::ZipWriter(Sink sink) : sink_(std::move(sink)), archive_(std::make_unique<Archive>()) {}

ZipWriter::~ZipWriter() {
  // Closing an abandoned archive would write its directory: the sink
  // refuses it. (libarchive leaks a failed archive freed without a close.)
  if (!closed_) {
    // The callback returns -1 as soon as this is set, so the close below does not reach the
    // caller's sink.
    sink_error_ = Error("archive abandoned");
    (void)archive_write_close(archive_->a);
  }
  archive_.reset();  // while the members its callback reads still exist
}

Result<std::unique_ptr<ZipWriter>> ZipWriter::open(Sink sink) {
  std::unique_ptr<ZipWriter> w(new ZipWriter(std::move(sink)));
  ::archive* a = archive_write_new();
  if (!a) return fail("failed to start archive: out of memory");
  w->archive_->a = a;
  // Libarchive keeps the writer's address as self, so the object must stay where it is; the
  // unique_ptr can move without moving it.
  auto write = [](::archive*, void* self, const void* buf, size_t n) -> la_ssize_t {
    auto* z = static_cast<ZipWriter*>(self);
    // After one failure the sink gets nothing more, since later bytes would follow a gap.
    if (z->sink_error_) return -1;
    if (auto r = z->sink_(std::string_view(static_cast<const char*>(buf), n)); !r) {
      z->sink_error_ = r.error();
      return -1;
    }
    z->written_ += n;
    return static_cast<la_ssize_t>(n);
  };
  // No blocking: every write goes straight to the sink.
  if (archive_write_set_format_zip(a) != ARCHIVE_OK ||
      archive_write_set_bytes_per_block(a, 0) != ARCHIVE_OK ||
      archive_write_open2(a, w.get(), nullptr, write, nullptr, nullptr) != ARCHIVE_OK) {
    return fail(std::string("failed to start archive: ") + archive_error_string(a));
  }
  return w;
}

Result<> ZipWriter::add(std::string_view name, std::string_view data) {
  if (closed_) return fail("failed to add to archive: it is closed");
  ::archive* a = archive_->a;
  auto failed = [&](std::string_view what) -> Result<> {
    if (sink_error_) return fail_wrap("failed to write archive", *sink_error_);
    const char* why = archive_error_string(a);
    return fail("failed to " + std::string(what) + ": " + (why ? why : "unknown error"));
  };
  std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(),
                                                                  archive_entry_free);
  if (!entry) return fail("failed to add to archive: out of memory");
  archive_entry_set_pathname_utf8(entry.get(), std::string(name).c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0644);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
  archive_entry_set_mtime(entry.get(), std::time(nullptr), 0);
  if (archive_write_header(a, entry.get()) != ARCHIVE_OK) return failed("write archive entry");
  std::size_t done = 0;
  // A call may take fewer bytes than offered, so the rest is offered again; 0 counts as failure,
  // or the loop might not end. Empty data skips the loop and still makes an entry.
  while (done < data.size()) {
    la_ssize_t n = archive_write_data(a, data.data() + done, data.size() - done);
    if (n <= 0) return failed("write archive entry");
    done += static_cast<std::size_t>(n);
  }
  if (archive_write_finish_entry(a) != ARCHIVE_OK) return failed("write archive entry");
  return {};
}

Result<> ZipWriter::close() {
  if (closed_) return {};
  // Set before the attempt, so the destructor does not close the archive again when this close
  // fails.
  closed_ = true;
  if (archive_write_close(archive_->a) != ARCHIVE_OK) {
    if (sink_error_) return fail_wrap("failed to write archive", *sink_error_);
    return fail(std::string("failed to close archive: ") + archive_error_string(archive_->a));
  }
  return {};
}

}  // namespace vell::finish
