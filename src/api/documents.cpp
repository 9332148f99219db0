// The document endpoint and the PDF reply shared with the table endpoints.
#include <chrono>

#include "api/errors.h"
#include "api/handler.h"
#include "api/metrics.h"
#include "core/request_id.h"
#include "pdf/generator.h"
#include "records/document_request.h"

namespace vell::api {

void writePDF(http::Response& w, std::string&& pdf, std::string_view filename,
              std::chrono::nanoseconds elapsed) {
  w.headers().set("Content-Type", "application/pdf");
  w.headers().set("Content-Disposition", "attachment; filename=\"" + std::string(filename) + "\"");
  w.headers().set("X-Generation-Time-Ms",
                  std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  w.write_header(200);
  w.write(std::move(pdf));
}

ContextPtr renderContext(const http::Request& r) {
  return pdf::WithSource(r.ctx ? r.ctx : Context::background(), r.remote_addr);
}

void Handler::GeneratePDF(http::Response& w, http::Request& r) const {
  pdf::GenerateRequest req;
  if (auto d = json::decode_first(r.body, req); !d) {
    respondError(w, 400, "Invalid request body");
    return;
  }
  if (req.HTML.empty()) {
    respondError(w, 400, "HTML content is required");
    return;
  }
  if (req.Locale.empty()) req.Locale = "en-US";

  auto start = std::chrono::steady_clock::now();
  auto pdf = generator_->Generate(renderContext(r), std::move(req));
  auto elapsed = std::chrono::steady_clock::now() - start;
  countRender(kGenerateRoute, elapsed, pdf ? nullptr : &pdf.error());
  if (!pdf) {
    request_logger(logger_, r.ctx)
        .error()
        .err(pdf.error())
        .str("kind", kind_name(pdf.error().kind()))
        .msg("Failed to generate PDF");
    respondFailure(w, pdf.error(), "PDF generation failed", /*withText=*/false);
    return;
  }
  writePDF(w, std::move(*pdf), "document.pdf", elapsed);
}

}  // namespace vell::api
