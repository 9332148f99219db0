// Internal to src/finish: reading PDFs into qpdf and writing them back, with
// qpdf's exceptions turned into Results and the caller's context watched
// while qpdf writes.
#pragma once

#include <functional>
#include <memory>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <string>
#include <string_view>

#include "core/error.h"
#include "finish/finish.h"

namespace vell::finish::detail {

// A document parsed from `pdf`, which must outlive it. qpdf's warnings go
// nowhere: this library logs nothing.
std::unique_ptr<QPDF> read_pdf(std::string_view pdf, std::string_view description);

// An empty document to build into.
std::unique_ptr<QPDF> empty_pdf();

// Writes `doc` to memory. `configure` sets the writer's options; the writer
// checks `ctx` as it goes and stops with the context's error.
std::string write_pdf(QPDF& doc, const ContextPtr& ctx,
                      const std::function<void(QPDFWriter&)>& configure);

// Carries an error of ours through qpdf's code.
struct Stop {
  Error error;
};

// Throws Stop with the context's error if it has ended.
void check(const ContextPtr& ctx);

// Refuses inputs over the budget (too_large).
Result<> within_budget(std::size_t bytes, const Limits& limits);

// Runs `body`: a Stop comes back as its error, anything qpdf throws as an
// error under `prefix`.
template <class Body>
auto guarded(std::string_view prefix, Body&& body) -> Result<decltype(body())> {
  try {
    return body();
  } catch (const Stop& stop) {
    return fail(stop.error);
  } catch (const std::exception& e) {
    return fail_wrap(std::string(prefix), Error(e.what()));
  }
}

}  // namespace vell::finish::detail
