// The allow-list sanitiser over a 1 MB user document with a realistic mix:
// text, tables, links, images, inline styles, custom code elements and some
// mark-up it must drop (scripts, handlers, iframes); and what bounds the
// parse under it: the same document parsed by gumbo alone and through the
// guarded parse (pre-scan, allocation budget), and the inputs that used to
// cost the parser quadratic time (nested divs, formatting elements
// re-created in every paragraph), which are now refused in linear time.
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <string>

#include "html/dom.h"
#include "html/prescan.h"
#include "html/sanitize.h"
#include "support.h"

namespace {

using vell::bench::kMiB;

std::string document(std::size_t target) {
  vell::bench::Rng rng(3);
  std::string out =
      "<!DOCTYPE html><html><head><title>t</title><style>td{padding:2px}</style></head><body>\n";
  for (int i = 0; out.size() < target; ++i) {
    switch (i % 6) {
      case 0:
        out +=
            "<h2 id=\"s" + std::to_string(i) + "\">" + vell::bench::plain_words(rng, 4) + "</h2>\n";
        break;
      case 1:
        out += "<p style=\"color:#333\" onclick=\"x()\">" + vell::bench::plain_words(rng, 30) +
               " <a href=\"https://example.com/" + std::to_string(i) + "\">link</a> <b>" +
               vell::bench::plain_words(rng, 3) + "</b></p>\n";
        break;
      case 2:
        out += "<table class=\"t\"><tr><th>a</th><th>b</th></tr>";
        for (int r = 0; r < 8; ++r) {
          out += "<tr><td>" + vell::bench::plain_words(rng, 2) + "</td><td align=\"right\">" +
                 std::to_string(rng.below(100000)) + "</td></tr>";
        }
        out += "</table>\n";
        break;
      case 3:
        out +=
            "<img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"logo\" width=\"20\">"
            "<script>alert(1)</script><iframe src=\"x\"></iframe>\n";
        break;
      case 4:
        out += "<ul><li>" + vell::bench::plain_words(rng, 5) + "</li><li>" +
               vell::bench::plain_words(rng, 5) + "</li></ul>\n";
        break;
      default:
        out += "<div><qr-code width=\"2cm\">ITEM-" + std::to_string(i) +
               "</qr-code><bar-code type=\"code128\">" + std::to_string(100000 + i) +
               "</bar-code></div>\n";
        break;
    }
  }
  out += "</body></html>\n";
  return out;
}

void bm_sanitize(benchmark::State& state) {
  const vell::html::Sanitizer sanitizer;
  const std::string doc = document(1 * kMiB);
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    auto clean = sanitizer.sanitize(doc, vell::Context::background());
    if (!clean) return vell::bench::skip(state, clean.error());
    out_bytes = clean->size();
    benchmark::DoNotOptimize(clean);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["out_MiB"] = static_cast<double>(out_bytes) / kMiB;
}
BENCHMARK(bm_sanitize)->Unit(benchmark::kMillisecond);

std::string repeat(std::string_view s, std::int64_t n) {
  std::string out;
  for (std::int64_t i = 0; i < n; ++i) out += s;
  return out;
}

// "<p><b id=0></p><p><b id=1></p>...": each paragraph re-creates every
// earlier b, so the tree nests n deep and the parser's work grows with n².
std::string formatting(std::int64_t n) {
  std::string out;
  for (std::int64_t i = 0; i < n; ++i) out += "<p><b id=" + std::to_string(i) + "></p>";
  return out;
}

// Gumbo alone, as the parse ran before it was bounded.
void gumbo_parse(benchmark::State& state, const std::string& html, bool fragment) {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  if (fragment) options.fragment_context = GUMBO_TAG_BODY;
  for (auto _ : state) {
    GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
    benchmark::DoNotOptimize(out);
    gumbo_destroy_output(&options, out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

// The guarded parse; `refused` says whether the input must be refused.
void guarded_parse(benchmark::State& state, const std::string& html, bool fragment, bool refused,
                   const vell::html::ParseLimits& limits = {}) {
  const auto ctx = vell::Context::background();
  for (auto _ : state) {
    auto doc = fragment ? vell::html::parse_fragment(html, ctx, limits)
                        : vell::html::parse_document(html, ctx, limits);
    if (doc.has_value() == refused) {
      return vell::bench::skip(state, doc ? vell::Error("parsed, expected a refusal") : doc.error());
    }
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

// The 1 MB document before (gumbo alone) and after (pre-scan, tracked
// allocations, conversion into our tree).
void bm_document_gumbo(benchmark::State& state) { gumbo_parse(state, document(1 * kMiB), false); }
BENCHMARK(bm_document_gumbo)->Unit(benchmark::kMillisecond);

void bm_document_parse(benchmark::State& state) {
  guarded_parse(state, document(1 * kMiB), false, false);
}
BENCHMARK(bm_document_parse)->Unit(benchmark::kMillisecond);

void bm_document_prescan(benchmark::State& state) {
  const std::string html = document(1 * kMiB);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vell::html::prescan(html, vell::html::ParseAs::Document));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(bm_document_prescan)->Unit(benchmark::kMillisecond);

// N nested divs: gumbo alone grows with N² (5k: 0.05 s, 40k: 3 s, 100k: a
// minute; only the small sizes run here), the guarded parse and the
// sanitiser refuse all sizes in linear time.
void bm_nested_divs_gumbo(benchmark::State& state) {
  gumbo_parse(state, repeat("<div>", state.range(0)), true);
}
BENCHMARK(bm_nested_divs_gumbo)
    ->Arg(5000)
    ->Arg(20000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void bm_nested_divs_parse(benchmark::State& state) {
  guarded_parse(state, repeat("<div>", state.range(0)), true, true);
}
BENCHMARK(bm_nested_divs_parse)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

void bm_nested_divs_sanitize(benchmark::State& state) {
  const vell::html::Sanitizer sanitizer;
  const std::string html = repeat("<div>", state.range(0));
  for (auto _ : state) {
    auto clean = sanitizer.sanitize(html, vell::Context::background());
    if (clean) return vell::bench::skip(state, vell::Error("sanitised, expected a refusal"));
    benchmark::DoNotOptimize(clean);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(bm_nested_divs_sanitize)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

// 500 nested divs (within the limit) and then 250,000 "</p>" (1 MB): every
// tag walks the stack of open elements, so this is the parser's worst case
// that the depth limit lets through.
void bm_deepest_accepted_parse(benchmark::State& state) {
  guarded_parse(state, repeat("<div>", 500) + repeat("</p>", 250000), true, false);
}
BENCHMARK(bm_deepest_accepted_parse)->Unit(benchmark::kMillisecond);

// The formatting case: gumbo alone (2,000 paragraphs: seconds; 5,000: about
// a minute), refused by the pre-scan, and with the pre-scan's limits lifted,
// stopped by the parser's allocation budget.
void bm_formatting_gumbo(benchmark::State& state) {
  gumbo_parse(state, formatting(state.range(0)), true);
}
BENCHMARK(bm_formatting_gumbo)->Arg(500)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

void bm_formatting_parse(benchmark::State& state) {
  guarded_parse(state, formatting(state.range(0)), true, true);
}
BENCHMARK(bm_formatting_parse)->Arg(2000)->Arg(5000)->Unit(benchmark::kMicrosecond);

void bm_formatting_budget(benchmark::State& state) {
  vell::html::ParseLimits limits;
  limits.shape.max_depth = 1'000'000;
  limits.shape.reopened_per_byte = 1'000'000;
  guarded_parse(state, formatting(state.range(0)), true, true, limits);
}
BENCHMARK(bm_formatting_budget)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
