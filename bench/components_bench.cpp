// The custom-element pass over a table of 1,000 qr-code cells (the heaviest
// case a table request produces): parse, encode and draw every code as an
// SVG data URI, serialise.
#include <benchmark/benchmark.h>

#include <string>

#include "pdf/components.h"
#include "support.h"

namespace {

constexpr int kCells = 1000;

std::string qr_table() {
  std::string out = "<table class=\"table\"><tbody>\n";
  for (int i = 0; i < kCells; ++i) {
    out += "<tr><td>" + std::to_string(i) + "</td><td><qr-code style=\"width:2cm;\">ORDER-" +
           std::to_string(100000 + i) + "</qr-code></td></tr>\n";
  }
  out += "</tbody></table>\n";
  return out;
}

void bm_process_components1000_qr(benchmark::State& state) {
  const std::string html = qr_table();
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    auto out = vell::pdf::process_components(html, vell::Context::background());
    if (!out) {
      vell::bench::skip(state, out.error());
      return;
    }
    out_bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["codes_per_s"] =
      benchmark::Counter(kCells, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["out_KiB"] = static_cast<double>(out_bytes) / 1024;
}
BENCHMARK(bm_process_components1000_qr)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
