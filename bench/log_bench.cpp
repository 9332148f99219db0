// The process logger: one request record per call into a sink that discards
// the line, in both formats, and a record the level filter drops.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string_view>

#include "core/log.h"

namespace {

using vell::log::Format;
using vell::log::Level;
using vell::log::Logger;

void request_record(const Logger& logger) {
  logger.info()
      .str("method", "POST")
      .str("path", "/api/v1/pdf/generate")
      .num("status", 200)
      .dur("duration", std::chrono::microseconds(41234))
      .str("request_id", "host/abcdef-000123")
      .msg("Request handled");
}

void bm_log_record(benchmark::State& state, Format format) {
  vell::log::set_level(Level::Info);
  std::size_t bytes = 0;
  Logger logger(format, [&bytes](std::string_view line) { bytes += line.size(); });
  for (auto _ : state) request_record(logger);
  benchmark::DoNotOptimize(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK_CAPTURE(bm_log_record, console, Format::Console);
BENCHMARK_CAPTURE(bm_log_record, json, Format::Json);

// A debug record below the filter: what every render's step logging costs in
// production.
void bm_log_filtered(benchmark::State& state) {
  vell::log::set_level(Level::Info);
  Logger logger(Format::Console, [](std::string_view) {});
  for (auto _ : state) {
    logger.debug()
        .str("step", "print")
        .dur("duration", std::chrono::milliseconds(12))
        .msg("Render step");
  }
}
BENCHMARK(bm_log_filtered);

}  // namespace

BENCHMARK_MAIN();
