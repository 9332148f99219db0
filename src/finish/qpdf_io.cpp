#include "finish/qpdf_io.h"

#include <fmt/format.h>

#include <mutex>
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFLogger.hh>

namespace vell::finish::detail {

namespace {

std::shared_ptr<QPDFLogger> silent_logger() {
  static const std::shared_ptr<QPDFLogger> kLogger = [] {
    auto logger = QPDFLogger::create();
    auto discard = std::make_shared<Pl_Discard>();
    logger->setInfo(discard);
    logger->setWarn(discard);
    logger->setError(discard);
    return logger;
  }();
  return kLogger;
}

std::unique_ptr<QPDF> new_document() {
  // The browser's streams are compressed already; only zlib's best level
  // wins much on them. qpdf keeps the level process-wide, and nothing else
  // here uses qpdf: set once, before any document exists.
  static std::once_flag level;
  std::call_once(level, [] { Pl_Flate::setCompressionLevel(9); });
  auto doc = std::make_unique<QPDF>();
  doc->setLogger(silent_logger());
  doc->setSuppressWarnings(true);
  return doc;
}

}  // namespace

std::unique_ptr<QPDF> read_pdf(std::string_view pdf, std::string_view description) {
  auto doc = new_document();
  doc->processMemoryFile(std::string(description).c_str(), pdf.data(), pdf.size());
  return doc;
}

std::unique_ptr<QPDF> empty_pdf() {
  auto doc = new_document();
  doc->emptyPDF();
  return doc;
}

void check(const ContextPtr& ctx) {
  if (!ctx) return;
  if (auto e = ctx->err()) throw Stop{*e};
}

Result<> within_budget(std::size_t bytes, const Limits& limits) {
  if (limits.max_bytes != 0 && bytes > limits.max_bytes) {
    return fail(
        fmt::format("the pdf of {} bytes is over the budget of {} bytes", bytes, limits.max_bytes),
        ErrorKind::TooLarge);
  }
  return {};
}

std::string write_pdf(QPDF& doc, const ContextPtr& ctx,
                      const std::function<void(QPDFWriter&)>& configure) {
  check(ctx);
  QPDFWriter writer(doc);
  writer.setOutputMemory();
  configure(writer);
  // qpdf reports its progress in steps of a per cent: often enough to stop
  // a long write soon after the request's time is up.
  writer.registerProgressReporter(
      std::make_shared<QPDFWriter::FunctionProgressReporter>([ctx](int) { check(ctx); }));
  writer.write();
  std::unique_ptr<Buffer> buffer(writer.getBuffer());
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

}  // namespace vell::finish::detail
