/*
 * Resolves the path, reads the file and decodes it as JSON, wrapping a failure of either step
 * under its own prefix.
 */
#include "config/pdf_defaults.h"

#include "config/resolver.h"
#include "core/file.h"

namespace vell::config {

Result<PDFDefaults> load_pdf_defaults(std::string_view path) {
  std::string resolved = resolve_config_path(path);
  auto data = read_file(resolved);
  if (!data) return fail_wrap("failed to read defaults file", data.error());
  PDFDefaults defaults;
  // Decodes into a local object, so a half-filled one is dropped on failure.
  if (auto r = json::decode_document(*data, defaults); !r) {
    return fail_wrap("failed to parse defaults", r.error());
  }
  return defaults;
}

}  // namespace vell::config
