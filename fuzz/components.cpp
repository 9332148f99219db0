// Custom elements: qr-code and bar-code elements of sanitised content
// replaced by images of their codes, as the document path does after the
// sanitiser, sizes read from the elements' CSS lengths.
//
// Invariants: a second pass over the result changes nothing (every code
// that could be drawn was, and the rest fails the same way); the pass adds
// nothing that runs script.
#include <chrono>
#include <string>

#include "core/context.h"
#include "fuzz_input.h"
#include "html/dom.h"
#include "html/sanitize.h"
#include "html_checks.h"
#include "pdf/components.h"

using namespace vell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const html::Sanitizer kSanitizer;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  ContextPtr ctx = Context::with_timeout(Context::background(), std::chrono::seconds(2));

  auto clean = kSanitizer.sanitize(input, ctx);
  if (!clean || !pdf::may_contain_components(*clean)) return 0;
  auto once = pdf::process_components(*clean, ctx);
  if (!once) return 0;
  auto twice = pdf::process_components(*once, ctx);
  if (ctx->err()) return 0;
  FUZZ_CHECK(twice.has_value());
  FUZZ_CHECK(*twice == *once);

  auto tree = html::parse_fragment(*once, ctx);
  if (tree) fuzz::check_safe_markup(tree->root());
  return 0;
}
