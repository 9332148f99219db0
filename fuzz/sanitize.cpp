// The sanitiser: a request's HTML parsed, cleaned and serialised, as every
// document's content is before anything else reads it.
//
// Invariants: what the browser parses from the cleaned mark-up holds
// nothing that runs script or loads a frame; cleaning the cleaned mark-up
// changes nothing.
#include <chrono>
#include <string>

#include "core/context.h"
#include "fuzz_input.h"
#include "html/dom.h"
#include "html/sanitize.h"
#include "html_checks.h"

using namespace vell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const html::Sanitizer kSanitizer;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // A short deadline keeps slow inputs from slowing the search; work that
  // ignores it runs into libFuzzer's -timeout, the request deadline.
  ContextPtr ctx = Context::with_timeout(Context::background(), std::chrono::seconds(2));

  auto once = kSanitizer.sanitize(input, ctx);
  if (!once) return 0;
  auto tree = html::parse_fragment(*once, ctx);
  if (tree) fuzz::check_safe_markup(tree->root());

  auto twice = kSanitizer.sanitize(*once, ctx);
  if (ctx->err()) return 0;
  FUZZ_CHECK(twice.has_value());
  FUZZ_CHECK(*twice == *once);
  return 0;
}
