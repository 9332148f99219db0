// JSON decoding of large request bodies: a 5 MB table data request (many
// small generic values) and a 5 MB document request (one long string with
// escapes).
#include <benchmark/benchmark.h>

#include <string>

#include "core/json.h"
#include "records/document_request.h"
#include "records/table_request.h"
#include "support.h"

namespace {

using vell::bench::kMiB;

// Rows are appended until the text reaches `target`. The size is tested before each row, so the
// body can exceed the target by one row and the closing footer. The fixed seed makes each call
// with the same target return the same bytes.
std::string table_body(std::size_t target) {
  vell::bench::Rng rng(1);
  std::string out = R"({"locale":"de-DE","timezone":"Europe/Berlin","page_format":"A4",)"
                    R"("table_style":{"striped":true,"bordered":true},"columns":[)"
                    R"({"key":"id","label":"#","align":"right","format":"number"},)"
                    R"({"key":"name","label":"Name"},)"
                    R"({"key":"date","label":"Date","format":"date"},)"
                    R"({"key":"amount","label":"Amount","align":"right","format":"currency"},)"
                    R"({"key":"share","label":"Share","format":"percentage"},)"
                    R"({"key":"paid","label":"Paid"},)"
                    R"({"key":"code","label":"Code","format":"qrcode","width":"1cm"}],"rows":[)";
  for (int i = 0; out.size() < target; ++i) {
    // A comma goes before each row but the first, since JSON allows none after the last element.
    if (i) out.push_back(',');
    out += R"({"id":)" + std::to_string(i) + R"(,"name":)";
    // The words can hold quotes, so they have to be escaped; the pieces written literally around
    // them are already valid JSON.
    vell::json::append_quoted(out, vell::bench::words(rng, 4));
    out += R"(,"date":"2026-)" + std::to_string(1 + rng.below(12)) + "-" +
           std::to_string(10 + rng.below(18)) + R"(","amount":)";
    // Cents become a decimal amount: a draw of 123456 gives 1234.56, and the largest possible
    // value is 9999.99.
    vell::json::append_number(out, static_cast<double>(rng.below(1000000)) / 100.0);
    out += R"(,"share":)";
    vell::json::append_number(out, static_cast<double>(rng.below(1000)) / 1000.0);
    out += R"(,"paid":)";
    out += rng.below(2) ? "true" : "false";
    out += R"(,"code":"ORDER-)" + std::to_string(i) + '"';
    // One row in 50, starting with row 0, carries a nested object, so the decoder meets more than
    // flat scalar values in a row.
    if (i % 50 == 0) out += R"(,"columns_override":{"amount":{"foreground":"red"}})";
    out.push_back('}');
  }
  out += R"(],"footer_rows":[{"name":"Total","amount":12345.67}]})";
  return out;
}

// The html string is quoted piece by piece (escaping works per character),
// so the body, escapes included, stops at the target size.
std::string document_body(std::size_t target) {
  vell::bench::Rng rng(2);
  // This text ends inside the html value, just after its opening quote. The pieces appended below
  // continue that string, and the quote added at the end closes it.
  std::string out =
      R"({"locale":"fr-FR","timezone":"Europe/Paris",)"
      R"("header":{"title":"Quarterly report","show_date":true,"date_format":"datetime"},)"
      R"("footer":{"show_page_numbers":true,"custom_text":"Confidential"},)"
      R"("options":{"format":"A4","print_background":true,"margin_top":1},"html":")";
  auto append_html = [&out](std::string_view piece) {
    std::string quoted = vell::json::quote(piece);
    // Drops the quotes that surround the piece and keeps its escapes. The letter a followed by a
    // newline is quoted as five characters, of which the middle three (a, backslash, n) are kept.
    out.append(quoted, 1, quoted.size() - 2);
  };
  append_html("<!DOCTYPE html>\n<html><head><title>Large</title></head><body>\n");
  // The size counts escaped bytes, so the target applies to the body as sent, not to the HTML it
  // decodes to.
  while (out.size() < target) {
    append_html("<p class=\"note\">" + vell::bench::words(rng, 12) + "</p>\n");
  }
  append_html("</body></html>\n");
  out += "\"}";
  return out;
}

void bm_decode_table_data_request(benchmark::State& state) {
  const std::string body = table_body(5 * kMiB);
  std::size_t rows = 0;
  for (auto _ : state) {
    // The decoded request lives for one iteration, so freeing its rows is part of the measured
    // time, along with the parsing.
    auto r = vell::json::decode_first<vell::records::TableDataRequest>(body);
    if (!r) {
      vell::bench::skip(state, r.error());
      return;
    }
    rows = r->rows.size();
    benchmark::DoNotOptimize(r);
  }
  // Throughput is counted over the JSON input, so it does not depend on how much memory the
  // decoded form takes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["body_MiB"] = static_cast<double>(body.size()) / kMiB;
}
BENCHMARK(bm_decode_table_data_request)->Unit(benchmark::kMillisecond);

void bm_decode_generate_request(benchmark::State& state) {
  const std::string body = document_body(5 * kMiB);
  for (auto _ : state) {
    // The same entry point as for the table body, but nearly the whole input is a single string
    // value, so this run weighs unescaping and copying rather than the creation of many values.
    auto r = vell::json::decode_first<vell::records::GenerateRequest>(body);
    if (!r) {
      vell::bench::skip(state, r.error());
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["body_MiB"] = static_cast<double>(body.size()) / kMiB;
}
BENCHMARK(bm_decode_generate_request)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
