// The rendering engine alone: one render of a one-page document and of a
// 40-page table through generate_with_browser, on one warm browser lent by a
// pool of one. Wall time is the benchmark's time; "cpu_ms_per_render" is
// this process's own CPU time (getrusage RUSAGE_SELF: the browser runs as a
// child and is not counted), i.e. what our side of a render costs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/log.h"
#include "engine/pool.h"
#include "engine/render.h"
#include "support.h"

namespace {

using vell::engine::BrowserPool;

// Set by main before the benchmarks run, and left null if the pool could not be created; bm_render
// tests for that.
std::shared_ptr<BrowserPool> g_pool;

// The browser fills in the spans of both templates by their class: title, pageNumber and
// totalPages. The font size is set inline because the document's own style sheet does not apply to
// them.
constexpr std::string_view kHeader =
    R"(<div style="font-size:9px;width:100%;text-align:center;">Report <span class="title"></span></div>)";
constexpr std::string_view kFooter =
    R"(<div style="font-size:9px;width:100%;text-align:center;">Page <span class="pageNumber"></span> of <span class="totalPages"></span></div>)";

std::string one_page() {
  vell::bench::Rng rng(7);
  std::string out =
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>One page</title>"
      "<style>body{font-family:sans-serif;font-size:12pt}h1{font-size:20pt}</style></head><body>"
      "<h1>Quarterly summary</h1>";
  for (int i = 0; i < 5; ++i) out += "<p>" + vell::bench::plain_words(rng, 60) + "</p>";
  out += "</body></html>";
  return out;
}

// 2,000 rows x 6 columns: about 40 A4 pages.
std::string table_pages() {
  vell::bench::Rng rng(8);
  std::string out =
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Table</title>"
      "<style>body{font-family:sans-serif;font-size:9pt}table{border-collapse:collapse;width:100%}"
      "th,td{border:1px solid #999;padding:2px 4px}th{background:#dde}</style></head><body>"
      "<table><thead><tr><th>#</th><th>Name</th><th>City</th><th>Date</th><th>Amount</th>"
      "<th>Status</th></tr></thead><tbody>";
  for (int i = 0; i < 2000; ++i) {
    // The month digit is 1 to 9 and the last day digit 0 to 9, so the dates run from 2026-01-10 to
    // 2026-09-19 and are all valid.
    out += "<tr><td>" + std::to_string(i + 1) + "</td><td>" + vell::bench::plain_words(rng, 2) +
           "</td><td>" + vell::bench::plain_words(rng, 1) + "</td><td>2026-0" +
           std::to_string(1 + rng.below(9)) + "-1" + std::to_string(rng.below(10)) + "</td><td>" +
           std::to_string(rng.below(100000)) + ".00</td><td>" + (rng.below(2) ? "paid" : "open") +
           "</td></tr>";
  }
  out += "</tbody></table></body></html>";
  return out;
}

// User and system time added together, in seconds. The value is a running total for the process,
// so callers take the difference of two readings.
double self_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// `make` builds the document before timing starts. One browser is borrowed for the whole run, so
// neither the wait for it nor its return to the pool is timed.
void bm_render(benchmark::State& state, std::string (*make)()) {
  if (!g_pool) {
    state.SkipWithError("no browser pool");
    return;
  }
  const std::string html = make();
  const vell::engine::RenderEnv env{vell::log::Logger(vell::log::Format::Console), nullptr,
                                    nullptr};
  vell::records::PDFOptions options;
  options.print_background = true;
  auto ctx = vell::Context::background();
  auto browser = g_pool->get(ctx);
  if (!browser) {
    vell::bench::skip(state, browser.error());
    return;
  }
  // On failure the lambda has already marked the run as failed, so its callers only need to stop.
  auto render = [&]() -> bool {
    auto pdf =
        vell::engine::generate_with_browser(ctx, **browser, html, options, kHeader, kFooter, env);
    if (!pdf) {
      vell::bench::skip(state, pdf.error());
      return false;
    }
    // A PDF begins with this signature; checking it keeps other output from being timed as a
    // successful render.
    if (!pdf->starts_with("%PDF")) {
      state.SkipWithError("output is not a PDF");
      return false;
    }
    state.counters["pdf_KiB"] = static_cast<double>(pdf->size()) / 1024;
    return true;
  };
  bool ok = render();  // warm this document's fonts and layout caches
  // Read after the warm-up render, so that its CPU time is not charged to the measured iterations.
  const double cpu0 = self_cpu_seconds();
  for (auto _ : state) {
    // `ok` carries the warm-up's outcome into the loop, and the short circuit prevents another
    // render after a failed one. It breaks rather than returns so that the browser is still handed
    // back below.
    if (!ok || !(ok = render())) break;
  }
  const double cpu = self_cpu_seconds() - cpu0;
  // The pool holds a single browser, so the next benchmark depends on this one returning it.
  g_pool->put(std::move(*browser));
  // A failed run may have no iterations, and the division needs at least one. As an example, 0.5 s
  // of CPU over 100 renders is reported as 5 ms.
  if (state.iterations() > 0) {
    state.counters["cpu_ms_per_render"] = cpu * 1000 / static_cast<double>(state.iterations());
  }
}
}  // namespace

// A main of its own, because the pool has to be created before the benchmarks run and closed after
// them.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vell::log::set_level(vell::log::Level::Info);
  // BENCH_QUICK=1 (bench/run's quick mode) trades precision for time.
  const char* quick = std::getenv("BENCH_QUICK");
  const bool is_quick = quick && std::string_view(quick) == "1";
  // Real time decides the iteration count and the reported time, since most of a render happens in
  // the browser's process, which this process's CPU time leaves out.
  benchmark::RegisterBenchmark("bm_render/one_page", bm_render, one_page)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(is_quick ? 1.0 : 3.0);
  benchmark::RegisterBenchmark("bm_render/table_40_pages", bm_render, table_pages)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(is_quick ? 1.0 : 5.0);
  auto pool = BrowserPool::new_browser_pool(1, "", vell::log::Logger(vell::log::Format::Console));
  if (!pool) {
    // The run goes on without a pool: each benchmark then reports the error itself, and the exit
    // status is 1.
    std::fprintf(stderr, "bench_render: %s\n", pool.error().what().c_str());
  } else {
    g_pool = *pool;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Closed explicitly, because the local result still shares ownership of the pool, so the reset
  // below does not destroy it.
  if (g_pool) (void)g_pool->close();
  g_pool.reset();
  return pool ? 0 : 1;
}
