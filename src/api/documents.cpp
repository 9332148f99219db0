// The document endpoint and the PDF reply shared with the table endpoints.
#include <chrono>

#include "api/errors.h"
#include "api/handler.h"
#include "api/metrics.h"
#include "api/warnings.h"
#include "core/request_id.h"
#include "pdf/generator.h"
#include "records/document_request.h"

namespace vell::api {

void write_pdf(http::Response& w, std::string&& pdf, std::string_view filename,
               std::chrono::nanoseconds elapsed) {
  w.headers().set("Content-Type", "application/pdf");
  w.headers().set("Content-Disposition", "attachment; filename=\"" + std::string(filename) + "\"");
  w.headers().set("X-Generation-Time-Ms",
                  std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  w.write_header(200);
  w.write(std::move(pdf));
}

ContextPtr render_context(const http::Request& r) {
  return pdf::with_source(r.ctx ? r.ctx : Context::background(), r.remote_addr);
}

void Handler::generate_pdf(http::Response& w, http::Request& r) const {
  records::GenerateRequest req;
  json::UnknownKeys unknown;
  if (auto d = json::decode_first(r.body, req, &unknown); !d) {
    // The decoder names the field or the place, as the table endpoints say.
    respond_error(w, 400, "Invalid request body: " + d.error().what());
    return;
  }
  if (req.html.empty()) {
    respond_error(w, 400, "HTML content is required");
    return;
  }
  if (req.locale.empty()) req.locale = "en-US";

  const log::Logger log = request_logger(logger_, r.ctx);
  RenderWarnings warnings;
  add_unknown_keys(warnings, unknown);
  const bool strict = req.strict;
  if (strict && !warnings.empty()) {
    respond_left_out(w, warnings, log);
    return;
  }
  auto start = std::chrono::steady_clock::now();
  auto pdf = generator_->generate(render_context(r), std::move(req), &warnings);
  auto elapsed = std::chrono::steady_clock::now() - start;
  count_render(kGenerateRoute, elapsed, pdf ? nullptr : &pdf.error());
  // Whatever the render's end, a strict request that left anything out
  // gets the list, and no PDF.
  if (strict && !warnings.empty()) {
    respond_left_out(w, warnings, log);
    return;
  }
  if (!pdf) {
    request_logger(logger_, r.ctx)
        .error()
        .err(pdf.error())
        .str("kind", kind_name(pdf.error().kind()))
        .msg("Failed to generate PDF");
    respond_failure(w, pdf.error(), "PDF generation failed", /*with_text=*/false);
    return;
  }
  note_warnings(w, warnings, log);
  write_pdf(w, std::move(*pdf), "document.pdf", elapsed);
}

}  // namespace vell::api
