// The batch endpoint: many documents of one caller in one request, as one
// merged PDF or a ZIP archive of one PDF per document.
#include <fmt/format.h>

#include <chrono>

#include "api/errors.h"
#include "api/handler.h"
#include "api/metrics.h"
#include "core/request_id.h"
#include "pdf/generator.h"
#include "records/batch_request.h"

namespace vell::api {

namespace {

// "Batch generation failed: documents[3]: ..." with the error's text where
// the caller is at fault, else the index and the kind's reason.
void respond_batch_failure(http::Response& w, const Error& e) {
  const FailureReply& reply = failure_reply(e.kind());
  if (reply.client_fault || !e.message().starts_with("documents[")) {
    respond_failure(w, e, "Batch generation failed", /*with_text=*/false);
    return;
  }
  std::string message = "Batch generation failed: " + e.message();
  if (!reply.reason.empty()) message += ": " + std::string(reply.reason);
  respond_error(w, reply.status, message);
}

}  // namespace

void Handler::set_batch_limits(const BatchLimits& limits) { batch_limits_ = limits; }

void Handler::generate_batch(http::Response& w, http::Request& r) const {
  auto req = records::decode_batch_request(r.body, batch_limits_.max_documents);
  if (!req) {
    const bool too_many = req.error().kind() == ErrorKind::TooLarge;
    respond_error(w, too_many ? 413 : 400, "Invalid request body: " + req.error().what());
    return;
  }
  for (std::size_t i = 0; i < req->documents.size(); ++i) {
    if (auto problem = records::check_document(req->documents[i].request); !problem.empty()) {
      respond_error(w, 400, fmt::format("documents[{}]: {}", i, problem));
      return;
    }
  }
  const std::size_t documents = req->documents.size();
  const bool zip = req->output == records::BatchOutput::Zip;
  const log::Logger log = request_logger(logger_, r.ctx);
  const ContextPtr ctx = render_context(r);

  auto start = std::chrono::steady_clock::now();
  Result<std::string> out;
  if (zip) {
    // Held whole until the last document is printed, within the budget.
    std::string archive;
    const std::size_t budget = batch_limits_.max_archive_bytes;
    auto written = generator_->generate_batch_zip(
        ctx, std::move(*req), [&archive, budget](std::string_view bytes) -> Result<> {
          if (archive.size() + bytes.size() > budget) {
            return fail(Error(fmt::format("the archive exceeds its budget of {} bytes", budget),
                              ErrorKind::TooLarge));
          }
          archive.append(bytes);
          return {};
        });
    out = written ? Result<std::string>(std::move(archive)) : fail(written.error());
  } else {
    out = generator_->generate_batch_pdf(ctx, std::move(*req));
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  if (metrics_) metrics_->batch(zip, documents, out.has_value());
  // For the request log's record of this batch (middleware.h).
  w.headers().set(kDocumentCountHeader, std::to_string(documents));
  if (!out) {
    log.error()
        .err(out.error())
        .str("kind", kind_name(out.error().kind()))
        .num("documents", static_cast<std::int64_t>(documents))
        .msg("Failed to generate batch");
    respond_batch_failure(w, out.error());
    return;
  }
  if (!zip) {
    write_pdf(w, std::move(*out), "batch.pdf", elapsed);
    return;
  }
  w.headers().set("Content-Type", "application/zip");
  w.headers().set("Content-Disposition", "attachment; filename=\"batch.zip\"");
  w.headers().set("X-Generation-Time-Ms",
                  std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  w.write_header(200);
  w.write(std::move(*out));
}

}  // namespace vell::api
