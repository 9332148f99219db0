// Barcode rendering per code, as the barcode endpoint calls it with its
// default options: QR and Code 128, each as SVG and as PNG.
#include <benchmark/benchmark.h>

#include <string>

#include "pdf/barcodes/barcodes.h"
#include "support.h"

namespace {

using vell::barcodes::DefaultOptions;

enum class Out { SVG, PNG };

void BM_Barcode(benchmark::State& state, const char* type, const char* data, Out out) {
  const auto options = DefaultOptions(type);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = out == Out::SVG ? vell::barcodes::GenerateSVG(type, data, options)
                             : vell::barcodes::GeneratePNG(type, data, options);
    if (!r) {
      vell::bench::skip(state, r.error());
      return;
    }
    bytes = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_Barcode, qr_svg, "qr", "https://example.com/orders/123456", Out::SVG)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Barcode, qr_png, "qr", "https://example.com/orders/123456", Out::PNG)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Barcode, code128_svg, "code128", "ORDER-123456", Out::SVG)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Barcode, code128_png, "code128", "ORDER-123456", Out::PNG)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
