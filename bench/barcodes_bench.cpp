// Barcode rendering per code, as the barcode endpoint calls it with its
// default options: QR and Code 128, each as SVG and as PNG.
#include <benchmark/benchmark.h>

#include <string>

#include "pdf/barcodes/barcodes.h"
#include "support.h"

namespace {

using vell::barcodes::default_options;

enum class Out { SVG, PNG };

// Options are looked up once per barcode type, outside the timed loop, so that only generation is
// measured.
void bm_barcode(benchmark::State& state, const char* type, const char* data, Out out) {
  const auto options = default_options(type);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = out == Out::SVG ? vell::barcodes::generate_svg(type, data, options)
                             : vell::barcodes::generate_png(type, data, options);
    if (!r) {
      // The library permits leaving its loop early only once the run is marked as failed, so skip
      // has to come before the return.
      vell::bench::skip(state, r.error());
      return;
    }
    bytes = r->size();
    benchmark::DoNotOptimize(r);
  }
  // The size of the last output, not a sum: each iteration overwrites it, and the input is the
  // same throughout.
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(bm_barcode, qr_svg, "qr", "https://example.com/orders/123456", Out::SVG)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bm_barcode, qr_png, "qr", "https://example.com/orders/123456", Out::PNG)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bm_barcode, code128_svg, "code128", "ORDER-123456", Out::SVG)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bm_barcode, code128_png, "code128", "ORDER-123456", Out::PNG)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
