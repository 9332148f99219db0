// Batches: many documents of one caller in one request, merged into one PDF
// or written to a ZIP archive as they are printed.
#include <fmt/format.h>

#include <chrono>
#include <set>

#include "core/request_id.h"
#include "pdf/generator.h"

namespace vell::pdf {

namespace {

// Joins several lambdas into one overload set, so std::visit picks the handler by the type the
// variant holds.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out for clang 16, which the lint uses: it lacks aggregate deduction.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Each request type in the variant must convert to PageSettings&, or this does not compile. The
// reference points into r, so it must not be used once r is gone or holds another type.
records::PageSettings& settings_of(records::BatchDocumentRequest& r) {
  return std::visit([](auto& req) -> records::PageSettings& { return req; }, r);
}
const records::PageSettings& settings_of(const records::BatchDocumentRequest& r) {
  return std::visit([](const auto& req) -> const records::PageSettings& { return req; }, r);
}

// Counts from zero, as an index into the request's array, while outline_title counts from one for
// readers: the third document is "documents[2]" in an error but "Document 3" in the outline.
Error document_error(std::size_t index, const Error& e) {
  return wrap(fmt::format("documents[{}]", index), e);
}

std::string outline_title(const records::BatchDocument& d, std::size_t index) {
  return d.name.empty() ? fmt::format("Document {}", index + 1) : d.name;
}

struct BatchPageKey {
  ContextKey key;
};
inline constexpr BatchPageKey kBatchPageKey{ContextKey{"batch_page"}};

}  // namespace

// Returns nullptr when ctx was not derived from a batch session's context. The pointer is
// borrowed: the session owns the page, so it is valid only while that session lives.
engine::BatchPage* batch_page_of(const ContextPtr& ctx) {
  const auto* page = ctx->value_as<engine::BatchPage*>(kBatchPageKey.key);
  return page ? *page : nullptr;
}

// The one browser and page a batch prints in, and the context that leads
// its documents there. Declared in this order so the page goes back to the
// browser before the browser goes back to the pool.
struct Generator::BatchSession {
  engine::BrowserPool::Loan loan;
  std::unique_ptr<engine::BatchPage> page;
  ContextPtr ctx;
};

// On success the session holds the loan, the page and a context derived from the caller's. On any
// failure the partly built session is destroyed on return, which also gives up a loan already
// taken.
Result<std::unique_ptr<Generator::BatchSession>> Generator::open_batch_session(
    const ContextPtr& ctx) const {
  auto session = std::make_unique<BatchSession>();
  auto loan = pool_->get(ctx);
  if (!loan) {
    const Error& e = loan.error();
    // A canceled wait is not reported as Unavailable, since it says nothing about whether the pool
    // could have supplied a browser.
    return fail_wrap("failed to get browser", e,
                     is_canceled(e) ? ErrorKind::Unspecified : ErrorKind::Unavailable);
  }
  session->loan = std::move(*loan);
  auto page = engine::BatchPage::open(ctx, *session->loan, request_logger(logger_, ctx));
  if (!page) return fail(page.error());
  session->page = std::move(*page);
  // Stores a raw pointer, so neither this context nor one derived from it may be used to reach the
  // page after the session is reset.
  session->ctx = Context::with_value(ctx, kBatchPageKey.key, session->page.get());
  return session;
}

// Runs before a browser is borrowed, so a bad setting in the last document fails the request
// before the first is printed. The plans are built only for their errors and then dropped.
Result<> Generator::check_batch(const records::BatchRequest& req) {
  const bool merge = req.output == records::BatchOutput::Merge;
  if (req.pdf) {
    // A merged batch's pages come from its documents, which select their
    // own; the browser never prints the merged PDF to select from.
    if (merge && !req.pdf->pages.empty()) {
      return fail(Error("pdf: pages of a merged batch are selected on its documents",
                        ErrorKind::BadInput));
    }
    if (auto plan = finish::plan_of(*req.pdf, {}); !plan) return fail_wrap("pdf", plan.error());
  }
  for (std::size_t i = 0; i < req.documents.size(); ++i) {
    const records::PageSettings& s = settings_of(req.documents[i].request);
    if (!s.pdf) continue;
    // An encrypted part could not be read to be merged; the merged PDF is
    // encrypted by the batch's own "pdf".
    if (merge && s.pdf->encrypt) {
      return fail(document_error(
          i, Error("pdf: a merged document is encrypted by the batch's pdf, not its own",
                   ErrorKind::BadInput)));
    }
    if (auto plan = finish::plan_of(*s.pdf, s.header); !plan) {
      return fail(document_error(i, wrap("pdf", plan.error())));
    }
  }
  return {};
}

// Takes the request by value because the handler moves out of it. Given the session's ctx, the
// generators called here can find the shared page through batch_page_of.
Result<std::string> Generator::generate_batch_document(const ContextPtr& ctx,
                                                       records::BatchDocumentRequest req) const {
  return std::visit(
      Overloaded{
          [&](records::GenerateRequest& r) { return generate(ctx, std::move(r)); },
          [&](records::TableHTMLRequest& r) { return generate_table_pdf(ctx, std::move(r)); },
          [&](records::TableDataRequest& r) { return generate_table_data_pdf(ctx, std::move(r)); },
          [&](records::CSVDataRequest& r) { return generate_csv_data_pdf(ctx, std::move(r)); },
      },
      req);
}

// Prints the documents in request order, keeps them all in memory, then merges and finishes them.
// The first failure ends the batch with no partial result.
Result<std::string> Generator::generate_batch_pdf(const ContextPtr& ctx,
                                                  records::BatchRequest req) const {
  const auto start = std::chrono::steady_clock::now();
  if (auto ok = check_batch(req); !ok) return fail(ok.error());
  auto session = open_batch_session(ctx);
  if (!session) return fail(session.error());
  std::vector<std::string> printed;
  printed.reserve(req.documents.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < req.documents.size(); ++i) {
    // Only the request is moved out; the document's name stays in place for outline_title after
    // the loop.
    auto pdf = generate_batch_document((*session)->ctx, std::move(req.documents[i].request));
    if (!pdf) return fail(document_error(i, pdf.error()));
    total += pdf->size();
    // The running total includes the document just printed, and reaching the budget exactly is
    // allowed. With a budget of 100 bytes, documents of 60 and 50 fail at documents[1], before the
    // rest are printed.
    if (total > page_budget_) {
      return fail(document_error(
          i, Error(fmt::format("the merged batch exceeds its budget of {} bytes", page_budget_),
                   ErrorKind::TooLarge)));
    }
    printed.push_back(std::move(*pdf));
  }
  // The arrow reaches the unique_ptr inside the Result, so this destroys the BatchSession itself.
  // From here on only the caller's ctx may be used.
  session->reset();  // the browser goes back before the merge
  std::vector<finish::MergeInput> inputs;
  inputs.reserve(printed.size());
  for (std::size_t i = 0; i < printed.size(); ++i) {
    inputs.push_back({printed[i], outline_title(req.documents[i], i)});
  }
  const finish::Limits limits{ctx, page_budget_};
  auto merged = finish::merge_pdfs(inputs, limits);
  if (!merged) return fail_wrap("failed to merge the batch", merged.error());
  // Finishing works from the merged PDF alone, so the separate parts are freed first to lower the
  // memory held.
  printed.clear();
  if (req.pdf) {
    auto plan = finish::plan_of(*req.pdf, {});
    if (!plan) return fail_wrap("pdf", plan.error());
    auto finished = finish::finish_pdf(*merged, plan->options, limits);
    if (!finished) return fail(finished.error());
    merged = std::move(finished);
  }
  request_logger(logger_, ctx)
      .info()
      .str("output", "merge")
      .num("documents", static_cast<std::int64_t>(req.documents.size()))
      .num("output_size_bytes", static_cast<std::int64_t>(merged->size()))
      .dur("duration", std::chrono::steady_clock::now() - start)
      .msg("Batch finished");
  return merged;
}

// Hands each document to the archive as soon as it is printed, instead of collecting them all. If
// a later document fails, the sink may already have received part of an archive, so the caller
// must treat its output as incomplete on error.
Result<std::size_t> Generator::generate_batch_zip(const ContextPtr& ctx,
                                                  records::BatchRequest req,
                                                  const finish::ZipWriter::Sink& sink) const {
  const auto start = std::chrono::steady_clock::now();
  if (auto ok = check_batch(req); !ok) return fail(ok.error());
  auto session = open_batch_session(ctx);
  if (!session) return fail(session.error());
  // Opened only after the checks and the browser loan have succeeded, so those failures are
  // returned before the sink is touched.
  auto zip = finish::ZipWriter::open(sink);
  if (!zip) return fail(zip.error());
  // One set serves the whole archive, so naming an entry can take account of the earlier ones.
  std::set<std::string> used;
  for (std::size_t i = 0; i < req.documents.size(); ++i) {
    records::BatchDocument& doc = req.documents[i];
    // The batch's finishing is each document's unless it has its own.
    if (records::PageSettings& s = settings_of(doc.request); !s.pdf) s.pdf = req.pdf;
    // The settings must be filled in before this move. req.pdf was copied, not moved, so it is
    // still there for the following documents.
    auto pdf = generate_batch_document((*session)->ctx, std::move(doc.request));
    if (!pdf) return fail(document_error(i, pdf.error()));
    if (auto added = (*zip)->add(finish::zip_entry_name(doc.name, i, used), *pdf); !added) {
      return fail(document_error(i, added.error()));
    }
  }
  // Printing is over, so the browser is given back before the archive is completed.
  session->reset();
  if (auto closed = (*zip)->close(); !closed) return fail(closed.error());
  request_logger(logger_, ctx)
      .info()
      .str("output", "zip")
      .num("documents", static_cast<std::int64_t>(req.documents.size()))
      .num("output_size_bytes", static_cast<std::int64_t>((*zip)->written()))
      .dur("duration", std::chrono::steady_clock::now() - start)
      .msg("Batch finished");
  // Read only after close has succeeded, so the size returned is that of a completed archive.
  return (*zip)->written();
}

}  // namespace vell::pdf
