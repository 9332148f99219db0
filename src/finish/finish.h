// Finished PDFs (src/finish/): what happens to a PDF after the browser has
// printed it. Document properties (the information dictionary and XMP
// metadata), AES-256 encryption with the permissions asked, object streams
// and recompressed streams, linearisation for fast web view, and the merging
// of several PDFs into one. qpdf reads and writes every PDF here; the only
// text this library writes itself is the XMP packet, which is XML.
//
// Library-like: it logs nothing, returns Results and lets no exception out.
// It knows nothing of requests, browsers or documents; the generator maps a
// request's "pdf" object onto these options (finish/request.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace vell::finish {

// The document properties a caller may set. An empty field leaves what the
// document has; the producer always names this service and its version.
struct Metadata {
  std::string title;
  std::string author;
  std::string subject;
  std::string keywords;
  std::string creator;
};

// What a reader who opened the document with the user password may do.
enum class Permission : std::uint8_t {
  Print,             // at low resolution unless PrintHighQuality too
  PrintHighQuality,  // implies Print
  Copy,              // copy or extract text and images
  Modify,            // change the content
  Annotate,          // add or change annotations, fill forms
  FillForms,         // fill existing form fields
  Assemble,          // insert, rotate or delete pages
  // Read out for assistive technology. AES-256 documents always allow it
  // (readers of PDF 2.0 ignore the flag), so it is asked for in vain.
  ExtractForAccessibility,
};

inline constexpr struct {
  Permission permission;
  std::string_view name;
} kPermissions[] = {
    {Permission::Print, "print"},
    {Permission::PrintHighQuality, "print_high_quality"},
    {Permission::Copy, "copy"},
    {Permission::Modify, "modify"},
    {Permission::Annotate, "annotate"},
    {Permission::FillForms, "fill_forms"},
    {Permission::Assemble, "assemble"},
    {Permission::ExtractForAccessibility, "extract_for_accessibility"},
};

std::optional<Permission> permission_named(std::string_view name);

// A PDF password is at most 127 bytes of UTF-8 (AES-256 revision 6).
inline constexpr std::size_t kMaxPasswordBytes = 127;

// Whether a PDF can hold `password`: bad_input when it is too long or holds
// a NUL. The message never holds the password.
Result<> check_password(std::string_view password);

// AES-256 (revision 6) encryption; metadata is encrypted too.
struct Encryption {
  std::string user_password;   // empty: anyone may open the document
  std::string owner_password;  // empty: a random one, so nobody can lift the permissions
  std::vector<Permission> allowed;
};

struct Options {
  Metadata metadata;
  std::optional<Encryption> encryption;
  // Object streams, every stream recompressed at zlib's best level, and the
  // browser's five-point rectangles written as "re" (same drawing).
  bool compress = false;
  bool linearize = false;  // fast web view
};

// What one call may spend: its input PDF (all inputs of a merge together)
// is at most `max_bytes`, and the work stops when `ctx` ends, also in the
// middle of writing.
struct Limits {
  ContextPtr ctx;
  std::size_t max_bytes = 0;
};

// The PDF `pdf` with `options` applied. Errors: bad_input for a password
// that no PDF can hold, too_large beyond the budget, the context's error
// when it ends, and "failed to finish pdf: %w" when qpdf fails.
Result<std::string> finish_pdf(std::string_view pdf, const Options& options, const Limits& limits);

// The number of pages of `pdf`.
Result<int> page_count(std::string_view pdf, const Limits& limits);

// One document of a merge: its PDF and the title of its outline entry.
struct MergeInput {
  std::string_view pdf;
  std::string title;
};

// One PDF of every page of `inputs`, in order, with one outline entry per
// input (its title, opening its first page; the input's own outline nested
// below). When every input is tagged, the structure trees are joined so the
// result is tagged too. Links inside an input keep working: its named
// destinations are resolved to the pages they point at. The result is not
// encrypted; finish_pdf it for that.
Result<std::string> merge_pdfs(std::span<const MergeInput> inputs, const Limits& limits);

}  // namespace vell::finish
