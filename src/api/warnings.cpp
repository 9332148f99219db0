/*
 * Reports left-out content in two ways. note_warnings adds a header and a log record to a reply
 * that someone else writes, while respond_left_out calls it and then writes the complete 422
 * itself. Either must run before the reply's status is written, or the header would come too late.
 */
#include "api/warnings.h"

#include "api/errors.h"

namespace vell::api {

void add_unknown_keys(RenderWarnings& warnings, const json::UnknownKeys& unknown) {
  warnings.add_counted(warning::kUnknownKey, unknown.count, unknown.paths);
}

void note_warnings(http::Response& w, const RenderWarnings& warnings, const log::Logger& log) {
  if (warnings.empty()) return;
  w.headers().set(std::string(kRenderWarningsHeader), warnings.summary());
  log.warn()
      .str("warnings", warnings.summary())
      .str("details", warnings.details())
      .msg("Render left content out");
}

void respond_left_out(http::Response& w, const RenderWarnings& warnings, const log::Logger& log) {
  note_warnings(w, warnings, log);
  constexpr int kStatus = 422;
  std::string body = "{\"error\":";
  json::append_quoted(body, status_text(kStatus));
  body += ",\"message\":";
  json::append_quoted(body, "Strict request: the page would leave content out (" +
                                warnings.summary() + ")");
  body += ",\"warnings\":[";
  // Puts a comma before each item but the first, so an empty list gives [] and two items give
  // {...},{...}.
  bool first = true;
  for (const auto& item : warnings.items()) {
    if (!first) body += ',';
    first = false;
    body += "{\"code\":";
    json::append_quoted(body, item.code);
    body += ",\"detail\":";
    // Details can carry key names from the caller's body, so they are quoted as JSON strings and
    // not appended raw.
    json::append_quoted(body, item.detail);
    body += '}';
  }
  body += "]}\n";
  w.headers().set("Content-Type", "application/json");
  w.write_header(kStatus);
  w.write(std::move(body));
}

}  // namespace vell::api
