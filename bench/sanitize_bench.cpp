// The allow-list sanitiser over a 1 MB user document with a realistic mix:
// text, tables, links, images, inline styles, custom code elements and some
// mark-up it must drop (scripts, handlers, iframes).
#include <benchmark/benchmark.h>

#include <string>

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

void BM_Sanitize(benchmark::State& state) {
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
BENCHMARK(BM_Sanitize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
