// The template language: a request's content parsed as a template, escaped
// for HTML and executed against the record a document's content sees (the
// header, footer, labels and locale, plus a short list), within small
// budgets and a deadline, as the document endpoint runs it.
//
// Input: one byte choosing HTML or plain-text mode, then the template.
//
// Invariants: an execution holds no more text than its budget; the same
// template and data print the same text twice; in HTML mode mark-up held by a request value never reaches the
// output unescaped.
#include <chrono>
#include <string>

#include "core/context.h"
#include "fuzz_input.h"
#include "pdf/template.h"
#include "tmpl/template.h"

namespace {

using namespace vell;

// A request value no template text spells out; printed raw it would be a tag.
constexpr std::string_view kMarkup = "<xss-marker>";

const tmpl::Value& record() {
  static const tmpl::Value kValue = [] {
    records::HeaderConfig header;
    header.title = "Invoice <xss-marker> & \"quotes\"";
    header.subtitle = "' onmouseover=alert(1) x='";
    header.text = "javascript:alert(1)";
    header.show_date = true;
    header.date = "09.03.2024";
    records::FooterConfig footer;
    footer.custom_text = "</style><xss-marker>";
    footer.show_page_numbers = true;
    locale::PaginationLabels labels{"Seite", "von"};
    return tmpl::Value(tmpl::Value::Map{
        {"Locale", "de-DE"},
        {"Header", pdf::to_value(header)},
        {"Footer", pdf::to_value(footer)},
        {"Labels", pdf::to_value(labels)},
        {"Items", tmpl::Value::List{1, 2.5, "three", true, tmpl::Value()}},
        {"EmbeddedCSS", tmpl::Value::css("body { margin: 0 }")},
    });
  }();
  return kValue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  tmpl::Mode mode = in.byte() % 2 == 0 ? tmpl::Mode::HTML : tmpl::Mode::Text;
  std::string_view text = in.rest();

  // A short deadline keeps slow inputs from slowing the search; work that
  // ignores it runs into libFuzzer's -timeout, the request deadline.
  ContextPtr ctx = Context::with_timeout(Context::background(), std::chrono::seconds(2));
  auto parsed = tmpl::Template::parse("content", text, mode, ctx);
  if (!parsed) return 0;

  tmpl::Limits limits{.max_output = std::size_t{64} << 10, .ctx = ctx};
  std::string first;
  auto r = parsed->execute(record(), first, limits);
  FUZZ_CHECK(first.size() <= limits.max_output);
  if (!r) return 0;
  if (mode == tmpl::Mode::HTML && text.find("xss") == std::string_view::npos) {
    FUZZ_CHECK(first.find(kMarkup) == std::string::npos);
  }
  std::string second;
  if (parsed->execute(record(), second, limits)) FUZZ_CHECK(second == first);
  return 0;
}
