// The table endpoints: tables as HTML, as columns and rows, and as CSV.
#include <chrono>

#include "api/errors.h"
#include "api/handler.h"
#include "api/metrics.h"
#include "core/request_id.h"
#include "pdf/generator.h"
#include "records/table_request.h"

namespace vell::api {

namespace {

// Decode, check, render, reply: the frame the three endpoints share. `check`
// returns the 400 message of the first failing check, or nothing.
template <class Request, class Check, class Render>
void handleTable(const Handler& h, http::Response& w, http::Request& r, std::size_t route,
                 Check check, Render render, std::string_view filename,
                 std::string_view logMessage) {
  Request req;
  if (auto d = json::decode_first(r.body, req); !d) {
    respondError(w, 400, "Invalid request body: " + d.error().what());
    return;
  }
  if (std::string_view problem = check(req); !problem.empty()) {
    respondError(w, 400, problem);
    return;
  }
  auto start = std::chrono::steady_clock::now();
  auto pdf = render(renderContext(r), std::move(req));
  auto elapsed = std::chrono::steady_clock::now() - start;
  h.countRender(route, elapsed, pdf ? nullptr : &pdf.error());
  if (!pdf) {
    request_logger(h.logger(), r.ctx)
        .error()
        .err(pdf.error())
        .str("kind", kind_name(pdf.error().kind()))
        .msg(logMessage);
    respondFailure(w, pdf.error(), "PDF generation failed", /*withText=*/true);
    return;
  }
  writePDF(w, std::move(*pdf), filename, elapsed);
}

}  // namespace

void Handler::HandleTableHTML(http::Response& w, http::Request& r) const {
  handleTable<tables::TableHTMLRequest>(
      *this, w, r, kTableHTMLRoute,
      [](tables::TableHTMLRequest& req) -> std::string_view {
        return req.TableHTML.empty() ? "Table HTML content is required" : "";
      },
      [this](const ContextPtr& ctx, tables::TableHTMLRequest req) {
        return generator_->GenerateTablePDF(ctx, std::move(req));
      },
      "table.pdf", "Failed to generate table PDF");
}

void Handler::HandleTableData(http::Response& w, http::Request& r) const {
  handleTable<tables::TableDataRequest>(
      *this, w, r, kTableDataRoute,
      [](tables::TableDataRequest& req) -> std::string_view {
        if (req.Columns.empty()) return "Columns are required";
        if (req.Rows.empty()) return "Rows are required";
        if (req.Locale.empty()) req.Locale = "en-US";
        return "";
      },
      [this](const ContextPtr& ctx, tables::TableDataRequest req) {
        return generator_->GenerateTableDataPDF(ctx, std::move(req));
      },
      "table_data.pdf", "Failed to generate PDF from table data");
}

void Handler::HandleCSVData(http::Response& w, http::Request& r) const {
  handleTable<tables::CSVDataRequest>(
      *this, w, r, kTableCSVRoute,
      [](tables::CSVDataRequest& req) -> std::string_view {
        if (req.CSV.empty()) return "CSV content is required";
        if (req.Locale.empty()) req.Locale = "en-US";
        return "";
      },
      [this](const ContextPtr& ctx, tables::CSVDataRequest req) {
        return generator_->GenerateCSVDataPDF(ctx, std::move(req));
      },
      "csv_data.pdf", "Failed to generate PDF from CSV data");
}

}  // namespace vell::api
