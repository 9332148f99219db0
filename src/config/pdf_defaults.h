// The optional page-defaults file "pdf_defaults.json": paper sizes by format
// name, default margins and scale. A zero anywhere counts as not given.
// Created once at start-up and shared read-only by every render.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace vell::config {

inline constexpr std::string_view kPDFDefaultsFile = "pdf_defaults.json";

// Inches.
struct PageDim {
  double width = 0;
  double height = 0;
};

template <class F>
void json_fields(PageDim& r, F&& field) {
  field("width", r.width);
  field("height", r.height);
}

// Inches.
struct Margins {
  double top = 0;
  double bottom = 0;
  double left = 0;
  double right = 0;
};

template <class F>
void json_fields(Margins& r, F&& field) {
  field("top", r.top);
  field("bottom", r.bottom);
  field("left", r.left);
  field("right", r.right);
}

struct PDFDefaults {
  std::string default_format;              // for document requests naming no format
  std::map<std::string, PageDim> formats;  // matched exactly, letter case included
  config::Margins margins;
  bool print_background = false;  // read, never applied: each request says its own
  double scale = 0;
  bool landscape = false;  // read, never applied: each request says its own
};

template <class F>
void json_fields(PDFDefaults& r, F&& field) {
  field("default_format", r.default_format);
  field("formats", r.formats);
  field("margins", r.margins);
  field("print_background", r.print_background);
  field("scale", r.scale);
  field("landscape", r.landscape);
}

// Reads the file found by resolve_config_path(path). Errors: "failed to read
// defaults file: ..." and "failed to parse defaults: ..." (nothing partial).
Result<PDFDefaults> load_pdf_defaults(std::string_view path);

}  // namespace vell::config
