// Table documents from data: building the mark-up of 10,000 rows with mixed
// cell formats, and turning a 10,000-row CSV text into a data request (alone
// and followed by the build, as the CSV endpoint does). The CLDR variant
// writes the numbers with ICU (a currency and grouping on every column).
#include <benchmark/benchmark.h>

#include <string>

#include "pdf/tables/csv_table.h"
#include "pdf/tables/table_builder.h"
#include "support.h"

namespace {

using vell::records::ColumnDefinition;
using vell::records::CSVDataRequest;
using vell::records::Row;
using vell::records::TableDataRequest;

// Used by both input builders and by the rows_per_s counters, so the reported rate follows when
// this number changes.
constexpr int kRows = 10000;

// The keys have to match those data_request writes into its rows. An empty format also matters to
// the CLDR variant, which uses it to pick the columns that get no grouping.
std::vector<ColumnDefinition> columns() {
  auto col = [](std::string key, std::string label, std::string format, std::string align = "") {
    ColumnDefinition c;
    c.key = std::move(key);
    c.label = std::move(label);
    c.format = std::move(format);
    c.align = std::move(align);
    return c;
  };
  return {col("id", "#", "number", "right"),
          col("name", "Name", ""),
          col("date", "Date", "date"),
          col("when", "Time", "datetime"),
          col("amount", "Amount", "currency", "right"),
          col("share", "Share", "percentage"),
          col("paid", "Paid", "")};
}

// The fixed seed gives both table benchmarks the same rows, so their difference comes from the
// locale, currency and grouping alone.
TableDataRequest data_request() {
  vell::bench::Rng rng(5);
  TableDataRequest req;
  req.columns = columns();
  req.locale = "de-DE";
  req.table_style.striped = true;
  req.table_style.bordered = true;
  req.rows.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    Row row;
    row["id"] = static_cast<double>(i);
    row["name"] = vell::bench::words(rng, 3);
    // Month 1 to 9 and day 10 to 19, which keeps each date valid and its parts two digits wide
    // without padding code.
    row["date"] =
        "2026-0" + std::to_string(1 + rng.below(9)) + "-1" + std::to_string(rng.below(10));
    row["when"] = "2026-03-1" + std::to_string(rng.below(10)) + "T08:30:00Z";
    // Drawn as cents, up to 99999.99; the share below is drawn in thousandths, from 0 to 0.999.
    row["amount"] = static_cast<double>(rng.below(10000000)) / 100.0;
    row["share"] = static_cast<double>(rng.below(1000)) / 1000.0;
    row["paid"] = rng.below(2) == 1;
    req.rows.push_back(std::move(row));
  }
  // The footer row sets two of the seven columns, so the builder also has to handle keys that are
  // absent.
  Row total;
  total["name"] = "Total";
  total["amount"] = 123456.78;
  req.footer_rows.push_back(std::move(total));
  return req;
}

CSVDataRequest csv_request() {
  vell::bench::Rng rng(6);
  CSVDataRequest req;
  req.locale = "en-US";
  req.csv = "id,name,city,amount,note\n";
  for (int i = 0; i < kRows; ++i) {
    // The city is quoted because it contains a comma, and the note doubles its inner quotes, as
    // CSV requires: that field reads said "hi" once parsed. Each row therefore makes the parser
    // take its quoted path twice.
    req.csv += std::to_string(i) + "," + vell::bench::plain_words(rng, 2) + ",\"" +
               vell::bench::plain_words(rng, 1) + ", x\"," + std::to_string(rng.below(100000)) +
               ".50,\"said \"\"hi\"\"\"\n";
  }
  // Two of the five columns are given a new label; name, city and note have no entry in the map.
  req.header_map = {{"id", "ID"}, {"amount", "Amount"}};
  return req;
}

void bm_build_table10k(benchmark::State& state) {
  const TableDataRequest req = data_request();
  // The builder is made once and reused, so its construction is not part of the time per table.
  const auto builder = vell::tables::new_table_builder(req.locale);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto html = builder.build_table(req);
    if (!html) {
      vell::bench::skip(state, html.error());
      return;
    }
    bytes = html->size();
    benchmark::DoNotOptimize(html);
  }
  // The library multiplies the row count by the iterations and divides by the elapsed time: 100
  // iterations in 2 s would show 500,000 rows per second.
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["html_KiB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(bm_build_table10k)->Unit(benchmark::kMillisecond);

// The same 10,000 rows with money, numbers and shares written by CLDR
// (currency and grouping on every numeric column) against the built-in
// formats above: what ICU adds per cell, with its formatters cached.
void bm_build_table10k_cldr(benchmark::State& state) {
  // Not const, unlike in the plain benchmark, because the currency, locale and grouping are
  // changed here before timing starts.
  TableDataRequest req = data_request();
  req.currency = "CHF";
  req.locale = "de-CH";
  // Turns grouping on for the five columns that have a format, the date and datetime ones
  // included; name and paid have none and stay ungrouped.
  for (auto& c : req.columns) c.grouping = !c.format.empty();
  // Has to come after the locale is changed, or the builder would be created for de-DE.
  const auto builder = vell::tables::new_table_builder(req.locale);
  for (auto _ : state) {
    auto html = builder.build_table(req);
    if (!html) {
      vell::bench::skip(state, html.error());
      return;
    }
    benchmark::DoNotOptimize(html);
  }
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(bm_build_table10k_cldr)->Unit(benchmark::kMillisecond);

// Conversion alone; subtracting its time from that of the benchmark below gives an estimate of
// what building the mark-up adds for the same CSV text.
void bm_csv_to_table_request10k(benchmark::State& state) {
  const CSVDataRequest req = csv_request();
  for (auto _ : state) {
    auto data = vell::tables::transform_csv_to_table_request(req);
    if (!data) {
      vell::bench::skip(state, data.error());
      return;
    }
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * req.csv.size()));
}
BENCHMARK(bm_csv_to_table_request10k)->Unit(benchmark::kMillisecond);

void bm_csv_to_table_htm_l10k(benchmark::State& state) {
  const CSVDataRequest req = csv_request();
  const auto builder = vell::tables::new_table_builder(req.locale);
  for (auto _ : state) {
    // The conversion is repeated in each iteration, since the endpoint does both steps per
    // request. Either step can fail, and each reports its own error.
    auto data = vell::tables::transform_csv_to_table_request(req);
    if (!data) {
      vell::bench::skip(state, data.error());
      return;
    }
    auto html = builder.build_table(*data);
    if (!html) {
      vell::bench::skip(state, html.error());
      return;
    }
    benchmark::DoNotOptimize(html);
  }
  // Counted over the CSV input rather than the HTML produced, so the figure can be compared
  // directly with that of the conversion alone.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * req.csv.size()));
}
BENCHMARK(bm_csv_to_table_htm_l10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
