// ZIP archives of finished PDFs, written as they are made: each entry goes
// to the caller's sink as soon as it is added, so an archive of any length
// needs the memory of one entry.
//
// Library-like: logs nothing, returns Results, lets no exception out.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vell::finish {

// Longest entry name we write, in bytes (".pdf" and a counter included):
// archives are unpacked on systems with short path limits.
inline constexpr std::size_t kMaxEntryName = 120;

// A name safe for a ZIP entry, from the name a caller asked for: one path
// component of printable characters (no "/", "\", ":", control characters,
// no leading dot, so no ".."), at most kMaxEntryName bytes of whole UTF-8
// characters, ending ".pdf"; "document-<index + 1>.pdf" when nothing is left.
// Unique among `used` (compared without regard to letter case, as the
// systems that unpack it compare): "-2", "-3"... before ".pdf". The name is
// added to `used`.
std::string zip_entry_name(std::string_view wanted, std::size_t index,
                           std::set<std::string>& used);

class ZipWriter {
 public:
  // Receives the archive's bytes in order. A failure stops the archive.
  using Sink = std::function<Result<>(std::string_view bytes)>;

  static Result<std::unique_ptr<ZipWriter>> open(Sink sink);
  // Abandons an archive that was not closed: nothing more is written.
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Adds one file; its bytes reach the sink before this returns.
  Result<> add(std::string_view name, std::string_view data);
  // Writes the central directory. Nothing may be added afterwards.
  Result<> close();

  // Bytes handed to the sink so far.
  std::size_t written() const { return written_; }

 private:
  struct Archive;
  explicit ZipWriter(Sink sink);

  Sink sink_;
  std::unique_ptr<Archive> archive_;
  std::size_t written_ = 0;
  std::optional<Error> sink_error_;
  bool closed_ = false;
};

}  // namespace vell::finish
