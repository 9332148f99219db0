// The template language over a 1 MB content document: parse, execute, and
// both together as every document render does them.
#include <benchmark/benchmark.h>

#include <string>

#include "support.h"
#include "tmpl/template.h"
#include "tmpl/value.h"

namespace {

using vell::bench::kMiB;
using vell::tmpl::Template;
using vell::tmpl::Value;

// Mostly plain mark-up with an action every few hundred bytes: fields in
// text and attributes, a condition and a short range.
std::string content(std::size_t target) {
  vell::bench::Rng rng(4);
  std::string out;
  for (int i = 0; out.size() < target; ++i) {
    out += "<section class=\"s" + std::to_string(i % 7) + "\" lang=\"{{.Locale}}\">\n<h2>" +
           vell::bench::plain_words(rng, 3) + " {{.Header.Title}}</h2>\n<p>" +
           vell::bench::plain_words(rng, 40) + "</p>\n";
    if (i % 4 == 0) {
      out += "{{if .Footer.ShowPageNumbers}}<p>{{.Labels.Page}} n</p>{{else}}<p>-</p>{{end}}\n";
    }
    if (i % 16 == 0) out += "<ul>{{range .Items}}<li title=\"{{.}}\">{{.}}</li>{{end}}</ul>\n";
    out += "</section>\n";
  }
  return out;
}

Value data() {
  Value::Map header{{"Title", Value("Quarterly <report> & notes")}, {"Author", Value("A. B.")}};
  Value::Map footer{{"ShowPageNumbers", Value(true)}, {"CustomText", Value("Confidential")}};
  Value::Map labels{{"Page", Value("Seite")}, {"Of", Value("von")}};
  Value::List items;
  for (int i = 0; i < 5; ++i) items.emplace_back("item \"" + std::to_string(i) + "\"");
  return Value(Value::Map{{"Locale", Value("de-DE")},
                          {"Header", Value(std::move(header))},
                          {"Footer", Value(std::move(footer))},
                          {"Labels", Value(std::move(labels))},
                          {"Items", Value(std::move(items))},
                          {"EmbeddedCSS", Value::css("body{margin:0}")}});
}

// Which part of a render's template work the loop measures; the parts left
// out happen once before it.
enum class Part { Parse, Execute, ParseExecute };

void BM_Template(benchmark::State& state, Part part) {
  const std::string text = content(1 * kMiB);
  const Value d = data();
  auto parsed = Template::parse("content", text);
  if (!parsed) {
    vell::bench::skip(state, parsed.error());
    return;
  }
  for (auto _ : state) {
    if (part != Part::Execute) {
      parsed = Template::parse("content", text);
      if (!parsed) {
        vell::bench::skip(state, parsed.error());
        return;
      }
    }
    if (part != Part::Parse) {
      auto out = parsed->execute(d);
      if (!out) {
        vell::bench::skip(state, out.error());
        return;
      }
      benchmark::DoNotOptimize(out);
    }
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_Template, parse, Part::Parse)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Template, execute, Part::Execute)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Template, parse_execute, Part::ParseExecute)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
