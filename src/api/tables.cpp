// The table endpoints: tables as HTML, as columns and rows, and as CSV.
#include <chrono>

#include "api/errors.h"
#include "api/handler.h"
#include "api/metrics.h"
#include "api/warnings.h"
#include "core/request_id.h"
#include "pdf/generator.h"
#include "records/table_request.h"

namespace vell::api {

namespace {

// Decode, check, render, reply: the frame the three endpoints share. `check`
// returns the 400 message of the first failing check, or nothing.
template <class Request, class Check, class Render>
void handle_table(const Handler& h, http::Response& w, http::Request& r, std::size_t route,
                  Check check, Render render, std::string_view filename,
                  std::string_view log_message) {
  Request req;
  json::UnknownKeys unknown;
  // Keys that match no field do not fail the decoding; they are collected in `unknown` and become
  // warnings further down.
  if (auto d = json::decode_first(r.body, req, &unknown); !d) {
    respond_error(w, 400, "Invalid request body: " + d.error().what());
    return;
  }
  // The check gets the request by reference and may fill in defaults, such as the locale, so it
  // has to run before the request is moved into the render.
  if (std::string_view problem = check(req); !problem.empty()) {
    respond_error(w, 400, problem);
    return;
  }
  const log::Logger log = request_logger(h.logger(), r.ctx);
  RenderWarnings warnings;
  add_unknown_keys(warnings, unknown);
  // Copied now because `req` is moved from by the render call, and the flag is needed again after
  // it.
  const bool strict = req.strict;
  // Unknown keys alone are enough to refuse a strict request, and doing it here spares the render.
  // Without strict they are only reported with the PDF.
  if (strict && !warnings.empty()) {
    respond_left_out(w, warnings, log);
    return;
  }
  auto start = std::chrono::steady_clock::now();
  // The render adds its own warnings to the same list, which already holds the unknown keys.
  auto pdf = render(render_context(r), std::move(req), &warnings);
  auto elapsed = std::chrono::steady_clock::now() - start;
  // Counted before the outcome is looked at, so failed renders and strict refusals after a render
  // are included, while requests turned away above are not.
  h.count_render(route, elapsed, pdf ? nullptr : &pdf.error());
  // Tested before the render's error: a strict request with warnings gets the 422 even when the
  // render failed as well.
  if (strict && !warnings.empty()) {
    respond_left_out(w, warnings, log);
    return;
  }
  if (!pdf) {
    request_logger(h.logger(), r.ctx)
        .error()
        .err(pdf.error())
        .str("kind", kind_name(pdf.error().kind()))
        .msg(log_message);
    respond_failure(w, pdf.error(), "PDF generation failed", /*with_text=*/true);
    return;
  }
  // Sets a reply header, so it must come before write_pdf sends the reply.
  note_warnings(w, warnings, log);
  write_pdf(w, std::move(*pdf), filename, elapsed);
}

}  // namespace

// Only an empty table_html is refused here; the HTML itself goes to the generator as it came.
void Handler::handle_table_html(http::Response& w, http::Request& r) const {
  handle_table<records::TableHTMLRequest>(
      *this, w, r, kTableHTMLRoute,
      [](records::TableHTMLRequest& req) -> std::string_view {
        return req.table_html.empty() ? "Table HTML content is required" : "";
      },
      [this](const ContextPtr& ctx, records::TableHTMLRequest req, RenderWarnings* warnings) {
        return generator_->generate_table_pdf(ctx, std::move(req), warnings);
      },
      "table.pdf", "Failed to generate table PDF");
}

// Columns are checked before rows, so a body lacking both is told about the columns only. An empty
// locale becomes "en-US" once both checks pass.
void Handler::handle_table_data(http::Response& w, http::Request& r) const {
  handle_table<records::TableDataRequest>(
      *this, w, r, kTableDataRoute,
      [](records::TableDataRequest& req) -> std::string_view {
        if (req.columns.empty()) return "Columns are required";
        if (req.rows.empty()) return "Rows are required";
        if (req.locale.empty()) req.locale = "en-US";
        return "";
      },
      [this](const ContextPtr& ctx, records::TableDataRequest req, RenderWarnings* warnings) {
        return generator_->generate_table_data_pdf(ctx, std::move(req), warnings);
      },
      "table_data.pdf", "Failed to generate PDF from table data");
}

// Follows the same frame as the other two, with the CSV text passed on unparsed and an empty
// locale replaced by "en-US".
void Handler::handle_csv_data(http::Response& w, http::Request& r) const {
  handle_table<records::CSVDataRequest>(
      *this, w, r, kTableCSVRoute,
      [](records::CSVDataRequest& req) -> std::string_view {
        if (req.csv.empty()) return "CSV content is required";
        if (req.locale.empty()) req.locale = "en-US";
        return "";
      },
      [this](const ContextPtr& ctx, records::CSVDataRequest req, RenderWarnings* warnings) {
        return generator_->generate_csv_data_pdf(ctx, std::move(req), warnings);
      },
      "csv_data.pdf", "Failed to generate PDF from CSV data");
}

}  // namespace vell::api
