/*
 * Answers the server's informational arguments with text and an exit status, or lets start-up go
 * on by returning nothing. The help takes its settings section from env_var_docs, so the table
 * that parses the variables also documents them, and a new row there shows up here by itself.
 * Neither option reads the environment, so both work even when the settings would be refused.
 */
#include "config/command_line.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "config/config.h"
#include "core/version.h"

namespace vell::config {

std::string server_help() {
  std::string out = fmt::format(
      "server {}: renders HTML documents, tables and barcodes to PDF over HTTP.\n\n"
      "Usage: server [--help | --version]\n\n"
      "Settings come from the environment (unset or empty: the default):\n",
      kVersion);
  const auto vars = env_var_docs();
  // Both column widths must be known before the first row is formatted, hence two passes over the
  // table.
  std::size_t name_width = 0;
  std::size_t default_width = 0;
  for (const auto& v : vars) {
    name_width = std::max(name_width, v.name.size());
    // A variable without a default is shown as "-", so it counts as one column, not zero. With the
    // present table "104857600" is the longest default and makes the column 9 wide.
    default_width = std::max(default_width, v.fallback.empty() ? 1 : v.fallback.size());
  }
  for (const auto& v : vars) {
    out += fmt::format("  {:<{}}  {:<{}}  {}\n", v.name, name_width,
                       v.fallback.empty() ? "-" : v.fallback, default_width, v.help);
  }
  out +=
      "\nFiles: pdf_defaults.json and image_replacements.json in the working directory, else in\n"
      "~/.zelvellora/; templates/ and assets/ as described above.\n"
      "Routes:\n"
      "  POST /api/v1/pdf/generate     an HTML document to PDF\n"
      "  POST /api/v1/pdf/table/html   an HTML table to PDF\n"
      "  POST /api/v1/pdf/table/data   columns and rows to a PDF table\n"
      "  POST /api/v1/pdf/table/csv    CSV to a PDF table\n"
      "  GET  /api/v1/pdf/barcode      a barcode as SVG or PNG\n"
      "  GET  /health                  liveness (no API key needed)\n"
      "  GET  /ready                   readiness: 200 while a browser answers (no API key needed)\n"
      "  GET  /metrics                 Prometheus metrics (no API key needed)\n"
      "  GET  /openapi.json            the API reference\n"
      "SIGTERM or SIGINT drains in-flight requests, then exits.\n";
  return out;
}

std::optional<int> server_command_line(int argc, char** argv) {
  // Also covers an argc of 0, where argv[1] must not be read.
  if (argc <= 1) return std::nullopt;
  std::string_view arg = argv[1];
  // The count is checked before the text, so `--help extra` is refused with status 2 instead of
  // printing the help as a success.
  if (argc > 2) {
    std::fputs(fmt::format("server: too many arguments\n\n{}", server_help()).c_str(), stderr);
    return 2;
  }
  if (arg == "--help" || arg == "-help" || arg == "-h") {
    std::fputs(server_help().c_str(), stdout);
    return 0;
  }
  if (arg == "--version" || arg == "-version") {
    std::fputs(fmt::format("server version {}\n", kVersion).c_str(), stdout);
    return 0;
  }
  std::fputs(fmt::format("server: unknown argument {}\n\n{}", arg, server_help()).c_str(), stderr);
  return 2;
}

}  // namespace vell::config
